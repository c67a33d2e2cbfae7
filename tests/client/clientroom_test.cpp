// The room over a scripted membership, built by a logged-in client user
// (scripted signalling service) whose media connections are two loopback
// lines: join and leave with paired
// entered/exited events, the result-code tables, media enable with route
// and candidates, the lines announced to and the peer's taken from the
// membership with packets then crossing to a far-end session, participants with sources (conference information before
// its participant included), selection changes as generation differences,
// properties transactions (queued, merged, retried, a leave held back), both
// watchdogs on the test clock, and random script orders checked against the
// event invariants (an exit never before its enter, a child's exit before its
// parent's, nothing twice).
#include "jex/client/jexclientroom_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <condition_variable>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clientconnections.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/scriptedmembership.h"
#include "common/scriptedsignalling.h"
#include "jex/client/jexclientmediasession_impl.h"
#include "jex/os/jexrandom_impl.h"
#include "jex/os/jextime.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/os/jextimermanager.h"
#include "rtp/rtpsessiontestutil.h"

bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace clientroom_test {

namespace {

std::string Id(const JexSharedPtr* participant) {
  return JexRemoteParticipantGetId(participant)->text;
}
std::string SourceName(const JexSharedPtr* participant, const JexSharedPtr* source) {
  return Id(participant) + "/" + JexRemoteSourceGetDescription(source)->id.text;
}
// The same names with the objects' identity, for the invariants: a member
// that comes back is a new participant object.
std::string Obj(const JexSharedPtr* h) { return "@" + std::to_string((uintptr_t)h->object); }
std::string IdKey(const JexSharedPtr* participant) { return Id(participant) + Obj(participant); }
std::string SourceKey(const JexSharedPtr* participant, const JexSharedPtr* source) {
  return IdKey(participant) + "/" + JexRemoteSourceGetDescription(source)->id.text + Obj(source);
}

struct Recorder {
  std::vector<std::string> events;
  std::vector<std::string> keyed;  // the same events naming objects
  // Called inside RoomEntered (a leave during the event, for one test).
  std::function<void()> onEntered;
  void Add(const std::string& e) { Add(e, e); }
  void Add(const std::string& e, const std::string& k) {
    events.push_back(e);
    keyed.push_back(k);
  }
  void Clear() {
    events.clear();
    keyed.clear();
  }
  int Count(const std::string& e) const {
    return (int)std::count(events.begin(), events.end(), e);
  }
  size_t Index(const std::string& e) const {
    auto it = std::find(events.begin(), events.end(), e);
    return it == events.end() ? SIZE_MAX : (size_t)(it - events.begin());
  }
};

Recorder* R(void* d) { return static_cast<Recorder*>(d); }

JexRoomUserEvents MakeEvents() {
  JexRoomUserEvents e{};
  e.RoomEntered = [](const JexSharedPtr*, void* d) {
    R(d)->Add("RoomEntered");
    if (R(d)->onEntered) R(d)->onEntered();
  };
  e.RoomExited = [](const JexSharedPtr*, int32_t reason, void* d) {
    R(d)->Add("RoomExited:" + std::to_string(reason));
  };
  e.EnterFailed = [](const JexSharedPtr*, int32_t result, void* d) {
    R(d)->Add("EnterFailed:" + std::to_string(result));
  };
  e.MediaReflectorAcquired = [](const JexSharedPtr*, int32_t v, void* d) {
    R(d)->Add("MediaReflectorAcquired:" + std::to_string(v));
  };
  e.MediaEnabled = [](const JexSharedPtr*, void* d) { R(d)->Add("MediaEnabled"); };
  e.MediaEnableFailed = [](const JexSharedPtr*, int32_t r, void* d) {
    R(d)->Add("MediaEnableFailed:" + std::to_string(r));
  };
  e.MediaDisabled = [](const JexSharedPtr*, int32_t r, void* d) {
    R(d)->Add("MediaDisabled:" + std::to_string(r));
  };
  e.WatchdogExpired = [](const JexSharedPtr*, int32_t w, void* d) {
    R(d)->Add("WatchdogExpired:" + std::to_string(w));
  };
  e.ParticipantAdded = [](const JexSharedPtr*, const JexSharedPtr* p, void* d) {
    R(d)->Add("ParticipantAdded:" + Id(p), "ParticipantAdded:" + IdKey(p));
  };
  e.ParticipantUpdated = [](const JexSharedPtr*, const JexSharedPtr* p, void* d) {
    R(d)->Add("ParticipantUpdated:" + Id(p), "ParticipantUpdated:" + IdKey(p));
  };
  e.ParticipantRemoved = [](const JexSharedPtr*, const JexSharedPtr* p, void* d) {
    R(d)->Add("ParticipantRemoved:" + Id(p), "ParticipantRemoved:" + IdKey(p));
  };
  e.ParticipantMediaEnabled = [](const JexSharedPtr*, const JexSharedPtr* p, void* d) {
    R(d)->Add("ParticipantMediaEnabled:" + Id(p), "ParticipantMediaEnabled:" + IdKey(p));
  };
  e.ParticipantMediaDisabled = [](const JexSharedPtr*, const JexSharedPtr* p, void* d) {
    R(d)->Add("ParticipantMediaDisabled:" + Id(p), "ParticipantMediaDisabled:" + IdKey(p));
  };
  e.RemoteSourceAdded = [](const JexSharedPtr*, const JexSharedPtr* p, const JexSharedPtr* s,
                           void* d) { R(d)->Add("RemoteSourceAdded:" + SourceName(p, s), "RemoteSourceAdded:" + SourceKey(p, s)); };
  e.RemoteSourceUpdated = [](const JexSharedPtr*, const JexSharedPtr* p, const JexSharedPtr* s,
                             void* d) { R(d)->Add("RemoteSourceUpdated:" + SourceName(p, s), "RemoteSourceUpdated:" + SourceKey(p, s)); };
  e.RemoteSourceRemoved = [](const JexSharedPtr*, const JexSharedPtr* p, const JexSharedPtr* s,
                             void* d) { R(d)->Add("RemoteSourceRemoved:" + SourceName(p, s), "RemoteSourceRemoved:" + SourceKey(p, s)); };
  e.SelectedParticipantsChanged = [](const JexSharedPtr*, const JexRoomGenerationDiff* diff,
                                     JexSizeT n, JexSizeT selected, void* d) {
    std::string s = "Selected(" + std::to_string(selected) + "):";
    for (JexSizeT i = 0; i < n; ++i) {
      s += " " + Id(&diff[i].participant) + " " + std::to_string(diff[i].oldIndex) + "->" +
           std::to_string(diff[i].newIndex);
    }
    R(d)->Add(s);
  };
  e.ShowLocalSource = [](const JexSharedPtr*, const JexSharedPtr*, const JexShowParameters* p,
                        void* d) { R(d)->Add(p != nullptr ? "ShowLocalSource" : "ShowLocalSource(none)"); };
  e.HideLocalSource = [](const JexSharedPtr*, const JexSharedPtr*, void* d) {
    R(d)->Add("HideLocalSource");
  };
  e.SubjectChanged = [](const JexSharedPtr*, const JexString* subject, void* d) {
    R(d)->Add("SubjectChanged:" + std::string(subject->text));
  };
  e.ParticipantEvent = [](const JexSharedPtr*, const JexSharedPtr* p, int32_t v, void* d) {
    R(d)->Add("ParticipantEvent:" + Id(p) + ":" + std::to_string(v));
  };
  e.AppMessage = [](const JexSharedPtr*, const JexString* from, const JexString* text, void* d) {
    R(d)->Add("AppMessage:" + std::string(from->text) + ":" + text->text);
  };
  return e;
}

}  // namespace

namespace {

// Checks the event invariants over one run: every exit after its enter,
// nothing entered twice or left twice, and no parent left while a child is
// still in (sources before their participant's media, participant media
// before the room's media, participants and media before the room). The
// open events are kept sorted, so a parent's open children are one range
// of them, found by their common prefix: a run of thousands of events
// (the occupant bound) is checked in n log n.
::testing::AssertionResult Invariants(const std::vector<std::string>& events) {
  std::set<std::string, std::less<>> open;
  static const std::map<std::string, std::string, std::less<>> exits = {
      {"RoomExited", "RoomEntered"},
      {"MediaDisabled", "MediaEnabled"},
      {"ParticipantRemoved", "ParticipantAdded"},
      {"ParticipantMediaDisabled", "ParticipantMediaEnabled"},
      {"RemoteSourceRemoved", "RemoteSourceAdded"}};
  // The first open event, in the set's order, that starts with prefix.
  auto firstWith = [&open](std::string_view prefix) {
    auto it = open.lower_bound(prefix);
    return it != open.end() && std::string_view(*it).substr(0, prefix.size()) == prefix
               ? it
               : open.end();
  };
  for (size_t i = 0; i < events.size(); ++i) {
    std::string_view e = events[i];
    size_t c = e.find(':');
    std::string_view k = e.substr(0, c);
    std::string_view a = c == std::string_view::npos ? std::string_view() : e.substr(c + 1);
    bool keyed = k.starts_with("Participant") || k.starts_with("RemoteSource");
    auto it = exits.find(k);
    if (it != exits.end()) {
      std::string key = it->second;
      if (keyed) (key += ':') += a;
      if (open.erase(key) == 0) {
        return ::testing::AssertionFailure() << "exit without enter at " << i << ": " << events[i];
      }
      // Children still in? The first one in the set's order is named.
      auto child = open.end();
      if (k == "RoomExited") child = open.begin();
      if (k == "MediaDisabled") {
        // Every participant's media sorts before every source.
        child = firstWith("ParticipantMediaEnabled");
        if (child == open.end()) child = firstWith("RemoteSourceAdded");
      }
      if (k == "ParticipantMediaDisabled" || k == "ParticipantRemoved") {
        // The participant's own name sorts before its sources' names.
        std::string source = "RemoteSourceAdded:";
        source += a;
        child = open.find(source);
        if (child == open.end()) child = firstWith(source + "/");
      }
      if (child != open.end()) {
        return ::testing::AssertionFailure()
               << events[i] << " at " << i << " while " << *child << " is open";
      }
    } else {
      bool enter = false;
      for (const auto& x : exits) enter = enter || x.second == k;
      if (!enter) continue;
      std::string key(k);
      if (keyed) (key += ':') += a;
      if (!open.insert(std::move(key)).second) {
        return ::testing::AssertionFailure() << "entered twice at " << i << ": " << events[i];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

std::string Lines(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) s += e + "\n";
  return s;
}

class ClientRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexClientInitialize());
    ASSERT_TRUE(world.ok);
    JexTimeTestClockStart(1000 * JEX_TIME_NANOSECONDS_PER_SECOND);
    ASSERT_NE(JexTimerManagerConstructExternal(&timers, 8, 1, Heap()), nullptr);
    ASSERT_NE(JexUserConstruct(&user, &timers, nullptr, nullptr, &rec, Heap()), nullptr);
    events = MakeEvents();
    user.callbacks.roomEvents = &events;
    service.membership = membership.Handle();
    ASSERT_EQ(JexUserLogin(&user, service.Service()), 0);
    service.LoginResult(0, "me");
    SetConnections(true);
  }
  void TearDown() override {
    membership.ForgetConnections();
    DropRoom();
    JexUserDestruct(&user);
    JexTimerManagerDestructExternal(&timers);
    JexTimeTestClockStop();
    JexClientUninitialize();
  }
  // The user's media connection descriptions: two loopback lines, or none
  // (then the room's gathering cannot start).
  void SetConnections(bool on) {
    JexUserClearMediaConnections(&user);
    if (!on) return;
    JexVector<JexConnection> d = ClientTestConnections(&world);
    for (JexConnection* c = d.begin; c != d.end; ++c) {
      ASSERT_TRUE(JexVectorConnectionPushBack(&user.mediaConnections, c));
    }
    JexVectorConnectionDestruct(&d);
  }
  void DropRoom() {
    if (JexSharedPtrIsNull(&room)) return;
    JexRoomTerminate(&room);
    JexSharedPtrDestruct(&room);
    JexSharedPtrConstructDefault(&room);
  }
  // flag 1 enables the media session's resource manager.
  void Build(int32_t flag = 0) {
    JexString id;
    JexStringConstructCStr(&id, "room1", Heap());
    ASSERT_NE(JexRoomConstruct(&room, &user, &id, nullptr, 0, flag, nullptr, nullptr, Heap()),
              nullptr);
    JexStringDestruct(&id);
    impl = JexRoomImplOf(&room);
  }
  void Join() {
    ASSERT_TRUE(JexRoomEnter(&room, nullptr));
    membership.Joined();
  }
  // The media session reports its candidates gathered.
  void GatheringDone() {
    impl->mediaSession->onStartupComplete(impl->mediaSession, impl->mediaSession->userData);
  }
  void EnableMedia() {
    ASSERT_TRUE(JexRoomStartMedia(&room, nullptr, nullptr));
    membership.ReflectorAcquired();
    GatheringDone();
    membership.MediaStarted();
  }
  void Advance(int64_t seconds) {
    JexTimeTestClockAdvance(seconds * JEX_TIME_NANOSECONDS_PER_SECOND);
    JexTimerManagerExecute(&timers, 0);
  }

  RtpSessionWorld world;
  JexTimerManager timers;
  ScriptedMembership membership;
  JexTestScriptedService service;
  Recorder rec;
  JexRoomUserEvents events;
  JexUser user;
  JexSharedPtr room{};
  JexRoomImpl* impl = nullptr;
};

// ---- Membership life cycle

TEST_F(ClientRoom, ConstructionAttachesListenerAndKeepsOneReference) {
  Build();
  EXPECT_EQ(membership.calls, (std::vector<std::string>{"AttachListener", "SetInitialProperties"}));
  EXPECT_EQ(membership.References(), 2);  // the scripted owner's and the room's
  JexSharedPtrDestruct(&room);
  JexSharedPtrConstructDefault(&room);
  EXPECT_EQ(membership.terminated, 1);
  EXPECT_EQ(membership.References(), 1);
}

TEST_F(ClientRoom, ConstructionUndoesEverythingWhenAnAllocationFails) {
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexSharedPtr h;
    if (JexRoomConstructWithMembership(&h, &user, membership.Handle(), 0, nullptr, nullptr, a) ==
        nullptr) {
      EXPECT_EQ(membership.References(), 1);
      return false;
    }
    JexSharedPtrDestruct(&h);
    return true;
  });
  EXPECT_EQ(membership.References(), 1);
}

TEST_F(ClientRoom, JoinRaisesEnteredOnceAndLeftRaisesExited) {
  Build();
  Join();
  membership.Joined();  // a repeated notice changes nothing
  EXPECT_EQ(rec.Count("RoomEntered"), 1);
  EXPECT_EQ(impl->roomState, JEX_ROOMSTATE_In);
  EXPECT_TRUE(JexRoomLeave(&room));
  EXPECT_EQ(membership.Count("Leave"), 1);
  membership.Left();
  EXPECT_EQ(rec.events, (std::vector<std::string>{"RoomEntered", "RoomExited:0"}));
  EXPECT_FALSE(JexRoomLeave(&room));  // Out
  // Entering again resets the membership state: a second RoomEntered.
  Join();
  EXPECT_EQ(rec.Count("RoomEntered"), 2);
}

TEST_F(ClientRoom, ResultCodesAreTranslated) {
  Build();
  const std::pair<int32_t, int32_t> enter[] = {{1, 0}, {2, 1}, {3, 9}, {4, 2}, {11, 8},
                                               {12, 9}, {99, 8}};
  for (auto [code, result] : enter) {
    rec.Clear();
    membership.JoinFailed(code);
    EXPECT_EQ(rec.events, std::vector<std::string>{"EnterFailed:" + std::to_string(result)})
        << code;
  }
  const std::pair<int32_t, int32_t> removed[] = {{0, 1}, {1, 2}, {2, 3}, {3, 5}, {4, 6}, {9, 5}};
  for (auto [reason, exit] : removed) {
    rec.Clear();
    Join();
    membership.Removed(reason);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"RoomEntered",
                                                    "RoomExited:" + std::to_string(exit)}))
        << reason;
  }
}

TEST_F(ClientRoom, LeavingDuringRoomEnteredExitsAtOnceWithoutWatchdog) {
  Build();
  rec.onEntered = [&] { membership.Left(); };
  Join();
  EXPECT_EQ(rec.events, (std::vector<std::string>{"RoomEntered", "RoomExited:0"}));
  Advance(31);
  EXPECT_EQ(rec.Count("WatchdogExpired:0"), 0);
}

TEST_F(ClientRoom, MaxAudioSourcesGoToTheMembershipOnlyWhileJoined) {
  Build();
  EXPECT_TRUE(JexRoomSetMaxAudioSources(&room, 3));
  EXPECT_EQ(membership.Count("SetMaxAudioSources(3)"), 0);
  Join();
  EXPECT_TRUE(JexRoomSetMaxAudioSources(&room, 4));
  EXPECT_EQ(membership.Count("SetMaxAudioSources(4)"), 1);
}

// The background switch reaches the media session only while the room is
// joined; before the join and after the leave it is refused.
TEST_F(ClientRoom, BackgroundReachesTheMediaSessionOnlyWhileJoined) {
  Build();
  EXPECT_FALSE(JexRoomSetBackground(&room, true));
  Join();
  EnableMedia();
  ASSERT_NE(impl->mediaSession, nullptr);
  EXPECT_TRUE(JexRoomSetBackground(&room, true));
  EXPECT_TRUE(JexClientMediaSessionIsBackground(impl->mediaSession));
  EXPECT_TRUE(JexRoomSetBackground(&room, false));
  EXPECT_FALSE(JexClientMediaSessionIsBackground(impl->mediaSession));
  membership.Left();
  EXPECT_FALSE(JexRoomSetBackground(&room, true));
  EXPECT_FALSE(JexRoomSetBackground(nullptr, true));
}

// Joined-only events are dropped outside the room, participant-scoped
// ones for unknown members; the per-room callbacks translate their codes.
Recorder* g_perRoom = nullptr;

TEST_F(ClientRoom, ForwardedEventsAndPerRoomCallbacks) {
  Build();
  JexString subject;
  JexStringConstructCStr(&subject, "topic", Heap());
  membership.L()->SubjectChanged(membership.listener, &subject);  // not joined: dropped
  Join();
  membership.L()->SubjectChanged(membership.listener, &subject);
  membership.AddMembers({"alice"});
  JexString alice, ghost;
  JexStringConstructCStr(&alice, "alice", Heap());
  JexStringConstructCStr(&ghost, "ghost", Heap());
  membership.L()->ParticipantEvent(membership.listener, &alice, 7);
  membership.L()->ParticipantEvent(membership.listener, &ghost, 8);  // unknown: dropped
  membership.L()->AppMessage(membership.listener, "bob", "hello there", 5);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"RoomEntered", "SubjectChanged:topic",
                                                  "ParticipantAdded:alice",
                                                  "ParticipantEvent:alice:7",
                                                  "AppMessage:bob:hello"}));
  g_perRoom = &rec;
  rec.Clear();
  JexRoomSetFavoriteResultCallback(&room, [](const JexSharedPtr*, uint8_t v, int32_t r) {
    g_perRoom->Add("Favorite:" + std::to_string(v) + ":" + std::to_string(r));
  });
  JexRoomSetDeleteResultCallback(&room, [](const JexSharedPtr*, int32_t r) {
    g_perRoom->Add("Delete:" + std::to_string(r));
  });
  JexRoomSetInviteResultCallback(&room, [](const JexSharedPtr*, const JexString*, int32_t r) {
    g_perRoom->Add("Invite:" + std::to_string(r));
  });
  const std::pair<int32_t, int32_t> favorite[] = {{0, 0}, {6, 6}, {7, 7}, {8, 8}, {9, 7}};
  for (auto [code, result] : favorite) {
    membership.L()->FavoriteResult(membership.listener, 0x1FF, code);
    EXPECT_EQ(rec.events.back(), "Favorite:255:" + std::to_string(result));
  }
  const std::pair<int32_t, int32_t> deleted[] = {{0, 0}, {3, 3}, {4, 4}, {-1, 4}};
  for (auto [code, result] : deleted) {
    membership.L()->DeleteResult(membership.listener, code);
    EXPECT_EQ(rec.events.back(), "Delete:" + std::to_string(result));
  }
  const std::pair<int32_t, int32_t> invite[] = {{7, 7}, {8, 4}};
  for (auto [code, result] : invite) {
    membership.L()->InviteResult(membership.listener, &alice, code);
    EXPECT_EQ(rec.events.back(), "Invite:" + std::to_string(result));
  }
  size_t before = rec.events.size();
  membership.L()->PresenterChanged(membership.listener);  // not set: skipped
  EXPECT_EQ(rec.events.size(), before);
  JexStringDestruct(&ghost);
  JexStringDestruct(&alice);
  JexStringDestruct(&subject);
}

TEST_F(ClientRoom, OwnerRequestsGoToTheMembership) {
  Build();
  JexString target, payload;
  JexStringConstructCStr(&target, "all", Heap());
  JexStringConstructCStr(&payload, "raise-hand", Heap());
  EXPECT_TRUE(JexRoomSendApplicationMessage(&room, &target, &payload));
  EXPECT_EQ(membership.Count("SendAppMessage(all,raise-hand)"), 1);
  membership.appMessageResult = false;
  EXPECT_FALSE(JexRoomSendApplicationMessage(&room, &target, &payload));
  // Entries the membership leaves null answer false or null.
  EXPECT_FALSE(JexRoomSetSubject(&room, &target));
  // History support is the membership's answer.
  EXPECT_TRUE(JexRoomIsHistorySupported(&room));
  membership.historySupported = false;
  EXPECT_FALSE(JexRoomIsHistorySupported(&room));
  EXPECT_EQ(JexRoomGetPresenter(&room), nullptr);
  EXPECT_EQ(JexRoomGetMembershipObject(&room), nullptr);
  const JexRoomClearanceEntry clearances[2] = {{&target, JEX_ROOMCLEARANCE_NONMEMBER},
                                                {&target, JEX_ROOMCLEARANCE_MODERATOR}};
  EXPECT_FALSE(JexRoomSetClearances(&room, clearances, 1, &payload, nullptr, nullptr));
  // The membership takes one clearance per request.
  EXPECT_FALSE(JexRoomSetClearances(&room, clearances, 2, &payload, nullptr, nullptr));
  EXPECT_FALSE(JexRoomSetClearances(&room, nullptr, 0, &payload, nullptr, nullptr));
  // Without the service's favourite operation nothing takes the request.
  EXPECT_FALSE(JexRoomSetFavorite(&room, true));
  JexRoomSetFavoriteOperation_([](const JexSharedPtr*, bool favorite) { return favorite; });
  EXPECT_TRUE(JexRoomSetFavorite(&room, true));
  EXPECT_FALSE(JexRoomSetFavorite(&room, false));
  JexRoomSetFavoriteOperation_(nullptr);
  JexRoomMessageSearchRequest search;
  ASSERT_NE(JexRoomMessageSearchRequestConstruct(&search, &payload, nullptr, nullptr, nullptr,
                                                 nullptr, Heap()),
            nullptr);
  EXPECT_GT(search.id, 0);
  EXPECT_FALSE(JexRoomMessageSearch(&room, &search, 0, 0));  // no room address
  JexRoomMessageSearchRequestDestruct(&search);
  JexStringDestruct(&payload);
  JexStringDestruct(&target);
}

// ---- Media enable

// The candidates come first here (the loopback lines start at once); the
// route's report then sends the start.
TEST_F(ClientRoom, StartMediaWaitsForRouteAndCandidates) {
  Build();
  Join();
  JexReflectorContext reflector;
  JexReflectorContextConstructDefault(&reflector, Heap());
  JexStringAssignCStr(&reflector.reflector, "router1");
  ASSERT_TRUE(JexRoomStartMedia(&room, &reflector, nullptr));
  JexReflectorContextDestruct(&reflector);
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_WaitPrelims);
  EXPECT_EQ(membership.Count("GetReflector"), 1);
  EXPECT_EQ(impl->connectionState, JEX_ROOMCONNECTIONSTATE_Gathered);  // loopback lines start at once
  EXPECT_FALSE(JexRoomStartMedia(&room, nullptr, nullptr));  // not Disabled nor WaitStart
  EXPECT_EQ(membership.Count("StartMedia(router1)"), 0);      // the route is missing
  membership.ReflectorAcquired(5);
  EXPECT_EQ(rec.Count("MediaReflectorAcquired:5"), 0);  // media was asked for: no event
  EXPECT_EQ(membership.Count("StartMedia(router1)"), 1);
  GatheringDone();  // a late report changes nothing
  EXPECT_EQ(membership.Count("StartMedia(router1)"), 1);
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_Enabling);
  membership.MediaStarted();
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_Enabled);
  EXPECT_FALSE(JexRoomGetReflector(&room));  // refused while Enabled
  EXPECT_TRUE(JexRoomDisableMedia(&room));
  EXPECT_EQ(membership.Count("StopMedia"), 1);
  membership.MediaStopped(6);
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_Disabled);
  EXPECT_EQ(rec.events,
            (std::vector<std::string>{"RoomEntered", "MediaEnabled", "MediaDisabled:7"}));
}

// The route first, then the start: the candidates' report sends it.
// Media stop reasons; a connection that failed while enabled reports 2.
TEST_F(ClientRoom, MediaStopReasonsAreTranslated) {
  Build();
  Join();
  const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {2, 3}, {5, 6}, {6, 7}, {7, 8}, {9, 7}};
  for (auto [reason, reported] : cases) {
    rec.Clear();
    EnableMedia();
    membership.MediaStopped(reason);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"MediaEnabled",
                                                    "MediaDisabled:" + std::to_string(reported)}))
        << reason;
  }
  rec.Clear();
  EnableMedia();
  impl->mediaSession->onConnectComplete(impl->mediaSession, false, impl->mediaSession->userData);
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_IceFailed);
  membership.MediaStopped(0);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"MediaEnabled", "MediaDisabled:2"}));
}

// After a media life ended (a lost connection here), the route kept from it
// is not the last word: a new route is asked for and media starts on it,
// as a reconnection does. A route request while one is pending is refused.
TEST_F(ClientRoom, ANewRouteIsAskedForAfterMediaEnded) {
  Build();
  Join();
  EnableMedia();
  membership.MediaStopped(1);
  ASSERT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_Disabled);
  EXPECT_EQ(impl->reflectorState, JEX_ROOMREFLECTORSTATE_Acquired);
  int before = membership.Count("GetReflector");
  rec.Clear();
  ASSERT_TRUE(JexRoomGetReflector(&room));
  EXPECT_EQ(membership.Count("GetReflector"), before + 1);
  EXPECT_EQ(impl->reflectorState, JEX_ROOMREFLECTORSTATE_Acquiring);
  EXPECT_FALSE(JexRoomGetReflector(&room));  // one request at a time
  membership.ReflectorAcquired(4);
  EXPECT_EQ(rec.Count("MediaReflectorAcquired:4"), 1);
  ASSERT_TRUE(JexRoomStartMedia(&room, nullptr, nullptr));
  GatheringDone();
  membership.MediaStarted();
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_Enabled);
  EXPECT_EQ(rec.Count("MediaEnabled"), 1);
}

TEST_F(ClientRoom, RouteFirstThenCandidatesSendTheStart) {
  Build();
  Join();
  ASSERT_TRUE(JexRoomGetReflector(&room));
  membership.ReflectorAcquired(3);
  EXPECT_EQ(rec.Count("MediaReflectorAcquired:3"), 1);
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_Disabled);
  ASSERT_TRUE(JexRoomStartMedia(&room, nullptr, nullptr));
  EXPECT_EQ(membership.Count("GetReflector"), 1);  // not asked again
  EXPECT_EQ(membership.Count("StartMedia"), 1);
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_Enabling);
}

TEST_F(ClientRoom, RouteAndCandidatesFirstThenStartSendsAtOnce) {
  Build();
  Join();
  ASSERT_TRUE(JexRoomGetReflector(&room));
  ASSERT_TRUE(JexRoomPrepareMedia(&room, nullptr));
  membership.ReflectorAcquired(2);
  EXPECT_EQ(rec.Count("MediaReflectorAcquired:2"), 1);
  GatheringDone();
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_WaitStart);
  JexReflectorContext reflector;
  JexReflectorContextConstructDefault(&reflector, Heap());
  JexStringAssignCStr(&reflector.reflector, "router2");
  EXPECT_TRUE(JexRoomStartMedia(&room, &reflector, nullptr));
  JexReflectorContextDestruct(&reflector);
  EXPECT_EQ(membership.Count("StartMedia(router2)"), 1);
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_Enabling);
}

// The far end of a room's media: a plain media session on the same two
// loopback lines that records the SSRCs of packets it cannot route.
struct FarEnd {
  JexClientMediaSession s;
  bool built = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint32_t> unknown;
  bool Build(RtpSessionWorld* w) {
    if (JexClientMediaSessionConstruct(&s, "far", "Far", &w->timers, Heap(), this) == nullptr)
      return false;
    built = true;
    s.onUnknownSource = [](JexClientMediaSession*, uint32_t ssrc, JexMediaConnection*, uint32_t,
                           void* u) { return ((FarEnd*)u)->Note(ssrc); };
    JexVector<JexConnection> d = ClientTestConnections(w);
    bool ok = JexClientMediaSessionCreateConnections(&s, &d) &&
              JexClientMediaSessionStartConnections(&s);
    JexVectorConnectionDestruct(&d);
    return ok;
  }
  bool Note(uint32_t ssrc) {
    std::lock_guard<std::mutex> l(mutex);
    unknown.push_back(ssrc);
    changed.notify_all();
    return false;
  }
  bool WaitFor(uint32_t ssrc) {
    std::unique_lock<std::mutex> l(mutex);
    return changed.wait_for(l, std::chrono::seconds(20), [&] {
      return std::find(unknown.begin(), unknown.end(), ssrc) != unknown.end();
    });
  }
  ~FarEnd() {
    if (built) JexClientMediaSessionDestruct(&s);
  }
};
// What the room's own media session could not route (its slot is free).
FarEnd* gRoomSide = nullptr;

// Sends one packet on a session's connection of that id, with the payload
// type the receiving description gives the codec.
void SendOne(JexClientMediaSession* from, uint32_t connectionId, uint32_t ssrc, uint32_t pt) {
  JexMediaConnection* out = nullptr;
  JexCriticalSectionEnter(&from->connectionLock);
  for (auto& e : from->registry->connections)
    if (e.connection->localDescription.connectionId == connectionId)
      JexMediaConnectionConstructCopy(&out, &e.connection);
  JexCriticalSectionLeave(&from->connectionLock);
  ASSERT_NE(out, nullptr);
  TestRtp header(ssrc, 1, (uint8_t)pt, 960);
  TestBuffer payload(std::vector<uint8_t>(40, 7));
  EXPECT_GT(JexMediaConnectionSendRtp(out, &header.p, nullptr, &payload.buffer, INT64_MAX, 7,
                                      nullptr),
            0u);
  JexMediaConnectionDestruct(&out);
}

// The room announces its lines in the start request, takes the peer's
// descriptions from the remote capabilities into its media session, and
// packets then travel both ways.
TEST_F(ClientRoom, PeerDescriptionsReachTheSessionAndMediaFlowsBothWays) {
  JexUserSetIceEnabled(&user, false);  // the far end speaks plain RTP
  Build();
  Join();
  FarEnd far, roomSide;
  ASSERT_TRUE(far.Build(&world));
  gRoomSide = &roomSide;
  impl->mediaSession->onUnknownSource = [](JexClientMediaSession*, uint32_t ssrc,
                                           JexMediaConnection*, uint32_t,
                                           void*) { return gRoomSide->Note(ssrc); };
  EnableMedia();
  ASSERT_EQ(membership.localConnections.size(), 2u);
  EXPECT_EQ(membership.localConnections[0].connectionId, CLIENT_TEST_AUDIO_ID);
  ASSERT_NE(JexVectorGetSize(&membership.localConnections[0].transports), 0u);
  uint32_t roomOpus = membership.localConnections[0].codecs.begin[0].payloadType;

  // The far end connects to the room's lines and answers with its own.
  JexVector<JexMediaDescription> roomLines, farLines;
  JexVectorMediaDescriptionConstructDefault(&roomLines, Heap());
  JexVectorMediaDescriptionConstructDefault(&farLines, Heap());
  for (const JexMediaDescription& d : membership.localConnections)
    ASSERT_TRUE(JexVectorMediaDescriptionPushBack(&roomLines, &d));
  ASSERT_TRUE(JexClientMediaSessionApplyMediaDescriptions(&far.s, &roomLines, 1, false));
  ASSERT_TRUE(JexClientMediaSessionGetConnections(&far.s, &farLines));
  JexSessionCapabilities remote;
  JexSessionCapabilitiesConstruct(&remote, nullptr, &farLines, 2000000, false, Heap());
  membership.RemoteCapabilities(&remote);
  JexSessionCapabilitiesDestruct(&remote);
  uint32_t farOpus = farLines.begin[0].codecs.begin[0].payloadType;
  JexVectorMediaDescriptionDestruct(&roomLines);
  JexVectorMediaDescriptionDestruct(&farLines);
  // Connected: no connection failure stopped the media.
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_Enabled);
  EXPECT_EQ(membership.Count("StopMedia"), 0);

  SendOne(&far.s, CLIENT_TEST_AUDIO_ID, 0xF1, roomOpus);
  SendOne(impl->mediaSession, CLIENT_TEST_AUDIO_ID, 0xE1, farOpus);
  EXPECT_TRUE(roomSide.WaitFor(0xF1));
  EXPECT_TRUE(far.WaitFor(0xE1));
  DropRoom();
  gRoomSide = nullptr;
}

// A step that could not start gets no report: the room must not stay in
// WaitPrelims, and a later start works.
TEST_F(ClientRoom, FailedRouteRequestOrGatheringUndoesTheStates) {
  Build();
  Join();
  membership.reflectorResult = false;
  EXPECT_FALSE(JexRoomStartMedia(&room, nullptr, nullptr));
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_Disabled);
  EXPECT_EQ(impl->reflectorState, JEX_ROOMREFLECTORSTATE_Idle);
  EXPECT_EQ(impl->connectionState, JEX_ROOMCONNECTIONSTATE_Idle);
  EXPECT_FALSE(JexRoomGetReflector(&room));
  EXPECT_EQ(impl->reflectorState, JEX_ROOMREFLECTORSTATE_Idle);
  membership.reflectorResult = true;
  SetConnections(false);
  EXPECT_FALSE(JexRoomStartMedia(&room, nullptr, nullptr));
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_Disabled);
  EXPECT_EQ(impl->connectionState, JEX_ROOMCONNECTIONSTATE_Idle);
  EXPECT_FALSE(JexRoomPrepareMedia(&room, nullptr));
  EXPECT_EQ(impl->connectionState, JEX_ROOMCONNECTIONSTATE_Idle);
  SetConnections(true);
  EXPECT_TRUE(JexRoomStartMedia(&room, nullptr, nullptr));
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_WaitPrelims);
}

TEST_F(ClientRoom, EnableFailureReasonsAreTranslated) {
  Build();
  Join();
  const std::pair<int32_t, int32_t> cases[] = {{3, 3}, {14, 16}, {15, 15}, {16, 14}, {17, 17},
                                               {25, 18}};
  for (auto [reason, reported] : cases) {
    rec.Clear();
    ASSERT_TRUE(JexRoomStartMedia(&room, nullptr, nullptr));
    membership.MediaEnableFailed(reason);
    EXPECT_EQ(rec.events,
              std::vector<std::string>{"MediaEnableFailed:" + std::to_string(reported)});
    EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_Disabled);
  }
  // A failed connection while enabling (media that never started): the
  // membership is asked to stop, and the enable fails at once, as 15,
  // without waiting for the membership's own report.
  rec.Clear();
  ASSERT_TRUE(JexRoomStartMedia(&room, nullptr, nullptr));
  membership.ReflectorAcquired();
  GatheringDone();
  impl->mediaSession->onConnectComplete(impl->mediaSession, false, impl->mediaSession->userData);
  EXPECT_EQ(membership.Count("StopMedia"), 1);
  EXPECT_EQ(rec.events, std::vector<std::string>{"MediaEnableFailed:15"});
  EXPECT_EQ(impl->mediaState, JEX_ROOMMEDIASTATE_Disabled);
  // Nothing pending: the membership's late report changes nothing.
  rec.Clear();
  membership.MediaEnableFailed(3);
  EXPECT_TRUE(rec.events.empty());
}

// ---- Network interfaces

// The machine's interfaces while media is enabled: the first report is
// what media started on; a change of the usable addresses moves media only
// when the owner asked to follow the interfaces, and a change that leaves
// no usable address, or one outside enabled media, moves nothing.
TEST_F(ClientRoom, MediaFollowsTheMachinesInterfacesOnlyWhenAsked) {
  Build();
  Join();
  // Addresses are made with the process's UDP and TCP plug-ins: stand-ins
  // that only name themselves where the test program has none.
  static JexTransportPlugIn udpTable = {}, tcpTable = {};
  static JexTransportPlugIn* udp = &udpTable;
  static JexTransportPlugIn* tcp = &tcpTable;
  udpTable.getAddressType = [](JexTransportPlugIn**) { return "UDP"; };
  tcpTable.getAddressType = [](JexTransportPlugIn**) { return "TCP"; };
  JexTransportManager* manager = JexTransportManagerGetDefault();
  bool ownUdp = JexTransportManagerGetTransport(manager, "UDP") == nullptr &&
                JexTransportManagerRegisterTransport(manager, &udp);
  bool ownTcp = JexTransportManagerGetTransport(manager, "TCP") == nullptr &&
                JexTransportManagerRegisterTransport(manager, &tcp);
  auto list = [](std::vector<std::pair<uint8_t, bool>> entries) {
    auto* v = new JexVector<JexNetworkInterface>;
    JexNetworkInterfaceVectorConstruct(v, Heap());
    for (auto [last, up] : entries) {
      JexNetworkInterface n = {};
      JexStringConstructCStr(&n.name, "eth", Heap());
      n.up = up ? JEX_NETWORKINTERFACE_UP : 0;
      n.type = JEX_NETWORKINTERFACETYPE_ETHERNET;
      n.address.family = JEX_SOCKETADDRESS_FAMILY_IPV4;
      n.address.address[0] = 10;
      n.address.address[1] = 99;
      n.address.address[3] = last;
      JexNetworkInterfaceVectorPushBack(v, &n);
      JexStringDestruct(&n.name);
    }
    return v;
  };
  JexVector<JexNetworkInterface>* two = list({{1, true}, {2, true}});
  JexVector<JexNetworkInterface>* oneDown = list({{1, true}, {2, false}});
  JexVector<JexNetworkInterface>* replaced = list({{1, true}, {3, true}});
  JexVector<JexNetworkInterface>* none = list({{1, false}});
  struct Step {
    JexVector<JexNetworkInterface>* interfaces;
    bool enabled, follow;
    const char* heard;  // the log line's end, or "" for none
  };
  const Step steps[] = {
      {two, true, false, ""},                               // what media started on
      {two, true, true, ""},                                // no change
      {oneDown, true, false, "media left as it is"},        // not asked to follow
      {two, true, true, "media moves to 4 addresses"},      // back up
      {oneDown, true, true, "media moves to 2 addresses"},  // one down, one left
      {replaced, true, true, "media moves to 4 addresses"}, // an address replaced
      {none, true, true, ""},                               // nothing usable left
      {two, false, true, ""},                               // media not enabled
  };
  for (const Step& step : steps) {
    JexTestLogCapture log("info@JexClient");
    {
      JexCriticalSectionEnter(&impl->lock);
      impl->mediaState = step.enabled ? JEX_ROOMMEDIASTATE_Enabled : JEX_ROOMMEDIASTATE_Disabled;
      JexCriticalSectionLeave(&impl->lock);
    }
    ASSERT_TRUE(JexRoomSetFollowInterfaces(&room, step.follow));
    JexRoomOnInterfacesChanged(impl, step.interfaces);
    std::string heard;
    for (const std::string& m : log.Messages())
      if (m.find("Network interfaces changed") != std::string::npos) heard = m;
    SCOPED_TRACE(heard);
    if (step.heard[0] == '\0')
      EXPECT_EQ(heard, "");
    else
      EXPECT_NE(heard.find(step.heard), std::string::npos);
  }
  for (auto* v : {two, oneDown, replaced, none}) {
    JexNetworkInterfaceVectorDestruct(v);
    delete v;
  }
  if (ownUdp) JexTransportManagerUnregisterTransport(manager, &udp);
  if (ownTcp) JexTransportManagerUnregisterTransport(manager, &tcp);
}

// ---- Local sources

TEST_F(ClientRoom, LocalSourcesJoinTheCapabilitiesAndFollowShowAndHide) {
  Build();
  Join();
  EnableMedia();
  int capabilities = membership.Count("SetLocalCapabilities");
  JexSharedPtr source;
  ASSERT_NE(JexRoomConstructLocalSource(&room, &source, JEX_SOURCETYPE_InteractiveAudio, nullptr,
                                        "mic", nullptr, nullptr),
            nullptr);
  ASSERT_EQ(JexLocalSourceStart(&source), 0);
  EXPECT_EQ(membership.Count("SetLocalCapabilities"), capabilities + 1);
  JexVector<JexSharedPtr> sources;
  JexVectorSharedVoidPtrConstructDefault(&sources, Heap());
  ASSERT_TRUE(JexRoomGetLocalSources(&room, &sources));
  ASSERT_EQ(JexVectorGetSize(&sources), 1u);
  EXPECT_EQ(sources.begin->object, source.object);
  JexVectorSharedVoidPtrDestruct(&sources);
  JexString id;
  JexStringConstructDefault(&id, Heap());
  ASSERT_TRUE(JexLocalSourceGetId(&source, &id));
  JexShowParameters params{};
  rec.Clear();
  membership.L()->ShowLocalSource(membership.listener, &id, &params);
  membership.L()->HideLocalSource(membership.listener, &id);
  JexString other;
  JexStringConstructCStr(&other, "unknown", Heap());
  membership.L()->HideLocalSource(membership.listener, &other);  // no such source: nothing
  EXPECT_EQ(rec.events, (std::vector<std::string>{"ShowLocalSource", "HideLocalSource"}));
  JexStringDestruct(&other);
  JexStringDestruct(&id);
  JexLocalSourceStop(&source);
  EXPECT_EQ(membership.Count("SetLocalCapabilities"), capabilities + 2);
  JexSharedPtrDestruct(&source);
}

// A video source's constraints go to the media session's resource manager
// while it is started.
TEST_F(ClientRoom, VideoSourcesRegisterWithTheResourceManager) {
  Build(1);
  Join();
  EnableMedia();
  JexSharedPtr source;
  // 2: JexSourceType's interactive video (the resource manager's header
  // defines the same name as 1).
  ASSERT_NE(JexRoomConstructLocalSource(&room, &source, 2, nullptr, "camera", nullptr, nullptr),
            nullptr);
  ASSERT_EQ(JexLocalSourceStart(&source), 0);
  EXPECT_EQ(JexVectorGetSize(&impl->resourceManager->showRecords), 1u);
  // A room's manager is told it does not serve a two-party call.
  EXPECT_FALSE(impl->resourceManager->config.callMode);
  EXPECT_EQ(impl->mediaSession->resourceManager, impl->resourceManager);
  JexLocalSourceStop(&source);
  EXPECT_EQ(JexVectorGetSize(&impl->resourceManager->showRecords), 0u);
  JexSharedPtrDestruct(&source);
}

TEST_F(ClientRoom, LocalSourceIdsAreRandomDistinctAndNeverZero) {
  Build();
  JexLocalSourceOwner* host = &impl->localSourceHost;
  // a stream and its retransmission stream, for three sources: none 0, no
  // two alike
  std::set<uint32_t> ids;
  for (int i = 0; i < 6; ++i) ids.insert(host->allocateId(host, nullptr));
  EXPECT_EQ(ids.size(), 6u);
  EXPECT_EQ(ids.count(0u), 0u);
  // a second room (another endpoint's session) starts on other ids: the old
  // numbering from 1 made two senders of one conference share their SSRCs
  JexString id;
  JexStringConstructCStr(&id, "room2", Heap());
  JexSharedPtr other;
  ASSERT_NE(JexRoomConstruct(&other, &user, &id, nullptr, 0, 0, nullptr, nullptr, Heap()),
            nullptr);
  JexStringDestruct(&id);
  JexLocalSourceOwner* otherHost = &JexRoomImplOf(&other)->localSourceHost;
  const uint32_t first = otherHost->allocateId(otherHost, nullptr);
  const uint32_t second = otherHost->allocateId(otherHost, nullptr);
  EXPECT_EQ(ids.count(first) + ids.count(second), 0u);
  EXPECT_NE(first, second);
  JexRoomTerminate(&other);
  JexSharedPtrDestruct(&other);
}

TEST_F(ClientRoom, LocalSourceIdsStayDistinctWhenTheDrawsRepeat) {
  Build();
  JexLocalSourceOwner* host = &impl->localSourceHost;
  struct Case {
    const char* name;
    uint8_t byte;  // every drawn byte
    std::vector<uint32_t> ids;
  };
  const Case cases[] = {
      {"zeros", 0x00, {1, 2, 3}},
      {"ones", 0xFF, {0xFFFFFFFFu, 1, 2}},  // past the top, 0 is skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropRoom();
    Build();
    host = &impl->localSourceHost;
    static uint8_t fill;
    fill = c.byte;
    JexRandomSetDrawHook(
        [](void*, uint8_t* out, JexSizeT n) {
          memset(out, fill, n);
          return true;
        },
        nullptr);
    std::vector<uint32_t> got;
    for (size_t i = 0; i < c.ids.size(); ++i) got.push_back(host->allocateId(host, nullptr));
    JexRandomSetDrawHook(nullptr, nullptr);
    EXPECT_EQ(got, c.ids);
  }
}

TEST_F(ClientRoom, CodecChoiceDefaultsToTheCount) {
  Build();
  JexLocalSourceOwner* host = &impl->localSourceHost;
  JexVector<JexSharedPtr> codecs;
  JexSharedPtr none;
  JexSharedPtrConstructDefault(&none);
  JexVectorSharedVoidPtrConstructN(&codecs, 3, &none, Heap());
  EXPECT_EQ(host->selectCodec(host, nullptr, &codecs), 3);
  JexVectorSharedVoidPtrDestruct(&codecs);
}

// ---- Participants and sources

// The membership ends with participants, their media and sources in the
// room while an allocation fails, each in turn: every participant is still
// ended and let go (a participant and its tokens hold each other, so one
// freed without its end stays for good), and nothing stays behind.
TEST_F(ClientRoom, LeavingEndsEveryParticipantWhenAnAllocationFails) {
  for (JexSizeT failAt = 1;; ++failAt) {
    ASSERT_LT(failAt, 2000u);
    JexTestFailingAllocator fa;
    JexString id;
    JexStringConstructCStr(&id, "room1", Heap());
    ASSERT_NE(JexRoomConstruct(&room, &user, &id, nullptr, 0, 0, nullptr, nullptr, fa.Get()),
              nullptr);
    JexStringDestruct(&id);
    impl = JexRoomImplOf(&room);
    Join();
    EnableMedia();
    membership.AddMembers({"alice", "bob", "carol"});
    membership.Conference({{"alice", {"cam", "mic"}}, {"carol", {"share"}}});
    ASSERT_EQ(impl->participants.size, 3u);
    fa.FailAt(failAt);
    membership.Left();
    const bool failed = fa.FailureHit();
    fa.NeverFail();
    EXPECT_EQ(impl->participants.size, 0u) << "allocation " << failAt << " failing";
    DropRoom();
    membership.ForgetConnections();
    EXPECT_EQ(fa.Problems(), "") << "allocation " << failAt << " failing";
    if (!failed || HasFailure()) break;
  }
}

TEST_F(ClientRoom, ParticipantsAndSourcesEnterAndLeaveInOrder) {
  Build();
  Join();
  EnableMedia();
  membership.AddMembers({"alice", "bob"});
  membership.AddMembers({"alice"});  // already there: nothing
  membership.Conference({{"alice", {"cam", "mic"}}});
  // Conference information before its participant is kept and applied.
  membership.Conference({{"carol", {"share"}}});
  membership.AddMembers({"carol"});
  membership.UpdateMembers({"bob", "nobody"});
  membership.Conference({}, {{"alice", {"cam"}}});  // mic goes, cam is updated
  membership.RemoveMembers({"alice"});
  EXPECT_EQ(rec.events, (std::vector<std::string>{
                            "RoomEntered", "MediaEnabled", "ParticipantAdded:alice",
                            "ParticipantAdded:bob", "ParticipantMediaEnabled:alice",
                            "RemoteSourceAdded:alice/cam", "RemoteSourceAdded:alice/mic",
                            "ParticipantAdded:carol", "ParticipantMediaEnabled:carol",
                            "RemoteSourceAdded:carol/share", "ParticipantUpdated:bob",
                            "RemoteSourceRemoved:alice/mic", "RemoteSourceUpdated:alice/cam",
                            "RemoteSourceRemoved:alice/cam", "ParticipantMediaDisabled:alice",
                            "ParticipantRemoved:alice"}))
      << Lines(rec.events);
  membership.MediaStopped(0);
  membership.Left();
  EXPECT_TRUE(Invariants(rec.keyed)) << Lines(rec.events);
  EXPECT_EQ(rec.events.back(), "RoomExited:0");
  EXPECT_EQ(rec.Count("ParticipantRemoved:carol"), 1);
}

// A service cannot make the room hold more than its bound: occupants past
// it are refused, and sources past an occupant's bound are not kept, each
// with one log line however many come.
TEST_F(ClientRoom, AServiceCannotMakeTheRoomHoldMoreThanItsBound) {
  Build();
  Join();
  EnableMedia();
  JexTestLogCapture log("warning@JexClient");
  std::vector<std::string> ids;
  for (int i = 0; i < JEX_ROOM_MAX_OCCUPANTS + 20; ++i) ids.push_back("o" + std::to_string(i));
  membership.AddMembers(ids);
  membership.AddMembers({"late1", "late2"});
  std::vector<std::string> sources;
  for (int i = 0; i < JEX_ROOM_MAX_SOURCES_PER_OCCUPANT + 36; ++i)
    sources.push_back("s" + std::to_string(i));
  membership.Conference({{"o0", sources}, {"o1", sources}});
  // Conference information for occupants never kept waits no more than the
  // room holds either.
  membership.Conference({{"late1", {"cam"}}, {"late2", {"cam"}}});
  int participants = 0, o0Sources = 0;
  for (const std::string& e : rec.events) {
    if (e.rfind("ParticipantAdded:", 0) == 0) ++participants;
    if (e.rfind("RemoteSourceAdded:o0/", 0) == 0) ++o0Sources;
  }
  EXPECT_EQ(participants, JEX_ROOM_MAX_OCCUPANTS);
  EXPECT_EQ(o0Sources, JEX_ROOM_MAX_SOURCES_PER_OCCUPANT);
  EXPECT_EQ(rec.Count("ParticipantAdded:late1"), 0);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "occupants: "), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "sources: only the first"), 1) << log.Dump();
  membership.MediaStopped(0);
  membership.Left();
  EXPECT_TRUE(Invariants(rec.keyed));
}

// The media token holds the membership token: MediaDisabled comes before
// RoomExited, and leaving stops media so that a new join cannot raise
// RoomEntered before the last RoomExited.
TEST_F(ClientRoom, LeavingStopsMediaBeforeRoomExited) {
  Build();
  Join();
  EnableMedia();
  membership.AddMembers({"alice"});
  membership.Conference({{"alice", {"cam"}}});
  membership.Left();
  EXPECT_EQ(rec.events, (std::vector<std::string>{
                            "RoomEntered", "MediaEnabled", "ParticipantAdded:alice",
                            "ParticipantMediaEnabled:alice", "RemoteSourceAdded:alice/cam",
                            "RemoteSourceRemoved:alice/cam", "ParticipantMediaDisabled:alice",
                            "ParticipantRemoved:alice", "MediaDisabled:4", "RoomExited:0"}))
      << Lines(rec.events);
  membership.MediaStopped(1);  // late: nothing more
  Join();
  EXPECT_EQ(rec.events.back(), "RoomEntered");
  EXPECT_TRUE(Invariants(rec.keyed)) << Lines(rec.events);
}

// Media is enabled only once the connection to the peer is verified; what
// the conference announces meanwhile (participants and their sources) is
// reported when it is, or those sources would never be seen.
TEST_F(ClientRoom, SourcesAnnouncedWhileTheConnectIsVerifiedAreReportedWithTheMedia) {
  Build();
  Join();
  ASSERT_TRUE(JexRoomStartMedia(&room, nullptr, nullptr));
  membership.ReflectorAcquired();
  GatheringDone();
  JexClientMediaSession* session = impl->mediaSession;
  JexCriticalSectionEnter(&session->connectionLock);
  session->connectPending = true;  // the checks and DTLS are under way
  JexCriticalSectionLeave(&session->connectionLock);
  membership.MediaStarted();
  membership.AddMembers({"alice", "bob"});
  membership.Conference({{"alice", {"cam", "mic"}}});
  EXPECT_EQ(rec.events, (std::vector<std::string>{"RoomEntered", "ParticipantAdded:alice",
                                                  "ParticipantAdded:bob"}))
      << Lines(rec.events);
  JexCriticalSectionEnter(&session->connectionLock);
  session->connectPending = false;
  JexCriticalSectionLeave(&session->connectionLock);
  session->onConnectComplete(session, true, session->userData);
  EXPECT_EQ(rec.events, (std::vector<std::string>{
                            "RoomEntered", "ParticipantAdded:alice", "ParticipantAdded:bob",
                            "MediaEnabled", "ParticipantMediaEnabled:alice",
                            "RemoteSourceAdded:alice/cam", "RemoteSourceAdded:alice/mic",
                            "ParticipantMediaEnabled:bob"}))
      << Lines(rec.events);
  EXPECT_TRUE(Invariants(rec.keyed)) << Lines(rec.events);
}

// The last handle going without a terminate: participants give their
// sources back to the media session before it goes.
TEST_F(ClientRoom, DroppingTheLastHandleWhileJoinedReleasesEverything) {
  Build();
  Join();
  EnableMedia();
  membership.AddMembers({"alice"});
  membership.Conference({{"alice", {"cam", "mic"}}});
  JexRoomSetMaxSelected(&room, 1);
  membership.Select({"alice"});
  JexSharedPtrDestruct(&room);
  JexSharedPtrConstructDefault(&room);
  EXPECT_EQ(membership.terminated, 1);
  EXPECT_EQ(membership.References(), 1);
}

// A listener call on another thread can hold the room's last reference
// after the application let the user go: the user's destruction waits for
// the room's media session, which runs on the user's timers and reads its
// codec registry, to be gone before it returns.
TEST_F(ClientRoom, TheUserOutlivesARoomHeldOnAnotherThread) {
  Build();
  Join();
  EnableMedia();
  JexSharedPtr held;
  JexSharedPtrConstructCopy(&held, &room);
  DropRoom();
  EXPECT_EQ(membership.References(), 2);
  std::thread listener([&held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    JexSharedPtrDestruct(&held);
  });
  JexUserDestruct(&user);
  // Destructed before the user's destruction returned.
  EXPECT_EQ(membership.References(), 1);
  listener.join();
  ASSERT_NE(JexUserConstruct(&user, &timers, nullptr, nullptr, &rec, Heap()), nullptr);
}

// ---- Selection

TEST_F(ClientRoom, SelectionChangesAreReportedAsGenerationDifferences) {
  Build();
  membership.Select({"x"});  // not joined: ignored
  Join();
  membership.AddMembers({"alice", "bob", "carol"});
  membership.AddMembers({"me"}, true);
  membership.Select({"bob", "alice", "carol"});
  EXPECT_EQ(rec.Count("Selected"), 0);  // limit 0: nothing shown
  rec.Clear();
  JexRoomSetMaxSelected(&room, 2);
  membership.Select({"bob", "alice", "carol"});  // a repeat: no change
  JexRoomSetMaxSelected(&room, 3);
  membership.Select({"alice", "me", "bob", "carol"});  // the local user is skipped
  membership.Select({"alice", "bob", "carol"});        // unchanged
  membership.Select({"alice", "ghost"});
  EXPECT_EQ(rec.events, (std::vector<std::string>{
                            "Selected(2): alice -1->1 bob -1->0",
                            "Selected(3): carol -1->2",
                            "Selected(3): alice 1->0 bob 0->1",
                            "Selected(1): bob 1->-1 carol 2->-1",
                        }))
      << Lines(rec.events);
  rec.Clear();
  membership.Left();  // every shown participant is reported as removed
  EXPECT_EQ(rec.events.front(), "Selected(0): alice 0->-1");
}

// ---- Properties

struct PropertiesLog {
  std::vector<std::string> calls;
};
void OnRead(const JexSharedPtr*, const JexRoomProperties* p, int32_t result, void* data) {
  static_cast<PropertiesLog*>(data)->calls.push_back(
      "read:" + std::to_string(result) + ":" + (p != nullptr ? p->name.text : "null"));
}
void OnWrite(const JexSharedPtr*, int32_t result, void* data) {
  static_cast<PropertiesLog*>(data)->calls.push_back("write:" + std::to_string(result));
}

TEST_F(ClientRoom, ReadsShareOneTransaction) {
  Build();
  Join();
  PropertiesLog log;
  EXPECT_TRUE(JexRoomGetProperties(&room, OnRead, &log));
  EXPECT_TRUE(JexRoomGetProperties(&room, OnRead, &log));
  EXPECT_EQ(membership.Count("GetProperties"), 1);
  EXPECT_EQ(impl->roomState, JEX_ROOMSTATE_WaitTransaction);
  EXPECT_TRUE(membership.AnswerRead(0, "r1"));
  EXPECT_EQ(log.calls, (std::vector<std::string>{"read:0:r1", "read:0:r1"}));
  EXPECT_EQ(impl->roomState, JEX_ROOMSTATE_In);
  EXPECT_EQ(impl->transactionCount, 0);
}

TEST_F(ClientRoom, WriteBehindABusyReadIsMergedAndAnsweredFirst) {
  Build();
  Join();
  PropertiesLog log;
  EXPECT_TRUE(JexRoomGetProperties(&room, OnRead, &log));
  JexRoomProperties change;
  JexRoomPropertiesConstructDefault(&change, Heap());
  EXPECT_TRUE(JexRoomSetProperties(&room, &change, OnWrite, &log));
  EXPECT_TRUE(impl->properties.setPending);
  EXPECT_TRUE(membership.AnswerRead(0, "before"));  // continues as a write: read, merge, write
  EXPECT_TRUE(log.calls.empty());
  EXPECT_TRUE(membership.AnswerRead(0, "before"));
  EXPECT_EQ(membership.Count("SetProperties"), 1);
  EXPECT_TRUE(membership.AnswerWrite(0));
  EXPECT_TRUE(membership.AnswerRead(0, "after"));  // the final read
  EXPECT_EQ(log.calls, (std::vector<std::string>{"write:0", "read:0:after"}));
  EXPECT_EQ(impl->transactionCount, 0);
  JexRoomPropertiesDestruct(&change);
}

TEST_F(ClientRoom, FailedWritesAreRetriedForRetryableResultsOnly) {
  Build();
  Join();
  const std::pair<int32_t, int> cases[] = {{2, 6}, {4, 1}};  // result, writes sent
  for (auto [result, writes] : cases) {
    membership.calls.clear();
    PropertiesLog log;
    JexRoomProperties change;
    JexRoomPropertiesConstructDefault(&change, Heap());
    ASSERT_TRUE(JexRoomSetProperties(&room, &change, OnWrite, &log));
    JexRoomPropertiesDestruct(&change);
    while (membership.AnswerRead(0) || membership.AnswerWrite(result)) {
    }
    EXPECT_EQ(membership.Count("SetProperties"), writes) << result;
    EXPECT_EQ(log.calls, std::vector<std::string>{"write:" + std::to_string(result)}) << result;
    EXPECT_EQ(impl->roomState, JEX_ROOMSTATE_In);
  }
}

TEST_F(ClientRoom, LeaveDuringATransactionWaitsForItsEnd) {
  Build();
  Join();
  PropertiesLog log;
  ASSERT_TRUE(JexRoomGetProperties(&room, OnRead, &log));
  EXPECT_TRUE(JexRoomLeave(&room));
  EXPECT_EQ(impl->roomState, JEX_ROOMSTATE_WaitLeave);
  EXPECT_EQ(membership.Count("Leave"), 0);
  EXPECT_FALSE(JexRoomGetProperties(&room, OnRead, &log));  // refused in WaitLeave
  membership.AnswerRead(0, "x");
  EXPECT_EQ(membership.Count("Leave"), 1);
  EXPECT_EQ(log.calls, std::vector<std::string>{"read:0:x"});  // the refused one gets nothing
}

// A request reported as failed gets no callback later.
TEST_F(ClientRoom, RefusedRequestsAreNotAnsweredLater) {
  Build();
  Join();
  PropertiesLog log;
  membership.getPropertiesResult = false;
  EXPECT_FALSE(JexRoomGetProperties(&room, OnRead, &log));
  JexRoomProperties change;
  JexRoomPropertiesConstructDefault(&change, Heap());
  EXPECT_FALSE(JexRoomSetProperties(&room, &change, OnWrite, &log));
  EXPECT_EQ(impl->roomState, JEX_ROOMSTATE_In);
  membership.getPropertiesResult = true;
  EXPECT_TRUE(JexRoomGetProperties(&room, OnRead, &log));
  membership.AnswerRead(0, "y");
  EXPECT_EQ(log.calls, std::vector<std::string>{"read:0:y"});
  JexRoomPropertiesDestruct(&change);
}

// ---- Watchdogs

TEST_F(ClientRoom, MembershipWatchdogExpiresWithoutAliveReports) {
  Build();
  Join();
  Advance(20);
  membership.MembershipAlive();  // re-armed for a full period
  Advance(20);
  EXPECT_EQ(rec.Count("WatchdogExpired:0"), 0);
  Advance(11);
  EXPECT_EQ(rec.Count("WatchdogExpired:0"), 1);
}

TEST_F(ClientRoom, SessionWatchdogRunsWhileMediaIsEnabledWithIce) {
  for (bool ice : {true, false}) {
    DropRoom();
    rec.Clear();
    JexUserSetIceEnabled(&user, ice);
    Build();
    Join();
    membership.MembershipAlive();
    EnableMedia();
    Advance(20);
    membership.SessionAlive();
    membership.MembershipAlive();
    Advance(20);
    EXPECT_EQ(rec.Count("WatchdogExpired:1"), 0);
    Advance(11);
    EXPECT_EQ(rec.Count("WatchdogExpired:1"), ice ? 1 : 0) << ice;
  }
}

TEST_F(ClientRoom, MediaActivityReArmsTheSessionWatchdogAtMostEveryTwoSeconds) {
  Build();
  Join();
  EnableMedia();
  const int64_t second = JEX_TIME_NANOSECONDS_PER_SECOND;
  const int64_t t = (int64_t)JexTimeGetCurrentMonotonicTime();
  std::vector<int64_t> kicks;
  for (int i = 1; i <= 9; ++i) {
    JexRoomMediaActivity(impl, t + i * second);
    if (kicks.empty() || kicks.back() != impl->lastKick) kicks.push_back(impl->lastKick);
  }
  // Only a kick more than 2 s after the last one re-arms.
  EXPECT_EQ(kicks, (std::vector<int64_t>{t + 1 * second, t + 4 * second, t + 7 * second}));
  // An older time stamp changes nothing.
  JexRoomMediaActivity(impl, t + 20 * second);
  JexRoomMediaActivity(impl, t + 19 * second);
  EXPECT_EQ(impl->lastActivity.load(), t + 20 * second);
  EXPECT_EQ(impl->lastKick, t + 20 * second);
}

// ---- Random script orders

TEST_F(ClientRoom, RandomScriptsKeepTheEventInvariants) {
  const char* ids[] = {"a", "b", "c"};
  for (unsigned seed = 1; seed <= 150; ++seed) {
    std::mt19937 rng(seed);
    DropRoom();
    rec.Clear();
    Build();
    Join();
    JexRoomSetMaxSelected(&room, 2);
    for (int step = 0; step < 40; ++step) {
      std::string id = ids[rng() % 3];
      switch (rng() % 10) {
        case 0: membership.AddMembers({id}); break;
        case 1: membership.RemoveMembers({id}); break;
        case 2: membership.Conference({{id, {"cam", "mic"}}}); break;
        case 3: membership.Conference({}, {{id, {rng() % 2 ? "cam" : "share"}}}); break;
        case 4: membership.Conference({}, {}, {{id, {}}}); break;
        case 5:
          if (rng() % 2) {
            if (impl->mediaState == JEX_ROOMMEDIASTATE_Disabled) EnableMedia();
          } else {
            membership.MediaStopped((int32_t)(rng() % 8));
          }
          break;
        case 6: membership.Select({id, ids[rng() % 3]}); break;
        case 7:
          if (rng() % 4 == 0) membership.Left();
          break;
        case 8:
          if (rng() % 4 == 0) Join();
          break;
        default: membership.AddMembers({id}); break;
      }
    }
    JexRoomTerminate(&room);
    ASSERT_TRUE(Invariants(rec.keyed)) << "seed " << seed << "\n" << Lines(rec.events);
    // Terminate ends everything that was entered.
    int enters = 0, exits = 0;
    for (const auto& e : rec.events) {
      enters += e.rfind("RoomEntered", 0) == 0;
      exits += e.rfind("RoomExited", 0) == 0;
    }
    ASSERT_EQ(enters, exits) << "seed " << seed << "\n" << Lines(rec.events);
  }
}

}  // namespace

}  // namespace clientroom_test
