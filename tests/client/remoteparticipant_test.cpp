// Remote participants and remote sources: naming, the member mapping, the
// merge of source sets, paused/muted, the event tokens (an exit never before
// its enter, a source's exit before its participant's, a participant's
// before the owner's, nothing twice) on scripted runs and on random ones,
// and rollback.
#include "common/heap.h"
#include "jex/client/jexremoteparticipant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/utils/jexstringpair.h"

// Drives remote participants and their sources through the engine's C-style calls and checks the
// results against fixed tables, fixed event logs and general rules. An EventOwner builds the owner
// token and records each callback as text, a Peer hangs its participant's token under that one,
// and the peer's sources hang their tokens under the participant's. Merging a new source set
// registers the added sources and unregisters the removed ones, so the log grows as the tree
// changes. The structs release their engine objects by hand in their destructors, and in code that
// destructs a handle early it is set back to null so that the second release does nothing.
bool JexClientInitialize(void);
void JexClientUninitialize(void);

namespace remoteparticipant_test {

namespace {

// The engine's modules (the allocator and the log among them) for one test.
class RemoteParticipant : public ::testing::Test {
 protected:
  // The result is stored before it is asserted, because googletest runs TearDown even after a
  // fatal failure in SetUp; ok_ then keeps an engine that did not start from being shut down.
  void SetUp() override { ASSERT_TRUE(ok_ = JexClientInitialize()); }
  void TearDown() override {
    if (ok_) JexClientUninitialize();
  }
  bool ok_ = false;
};

// Owns one engine string for the length of a scope. The overloaded address operator yields the
// inner string, so &id can be handed straight to calls that take a const JexString pointer.
struct Text {
  JexString s;
  explicit Text(const char* t) { JexStringConstructCStr(&s, t, Heap()); }
  ~Text() { JexStringDestruct(&s); }
  const JexString* operator&() const { return &s; }
};

// A source set: ids (with optional property pairs on the first source).
struct SourceSet {
  // Owned by the set and released in its destructor; the calls under test receive only its
  // address, so a set has to outlive the call it is passed to.
  JexVector<JexSource> v;
  explicit SourceSet(std::vector<std::string> ids,
                     std::vector<std::pair<const char*, const char*>> properties = {}) {
    JexVectorSourceConstructDefault(&v, Heap());
    for (const std::string& id : ids) {
      Text text(id.c_str());
      JexSource s;
      JexSourceConstruct(&s, JEX_SOURCETYPE_InteractiveVideo, &text, Heap());
      JexStringAssignCStr(&s.name, ("name of " + id).c_str());
      // Runs for each id, so every source built here carries the same pairs in the same order.
      // That order matters to the paused or muted lookup, where the first matching property
      // decides.
      for (auto [n, value] : properties) {
        JexStringPair pair;
        JexStringPairConstructCStr(&pair, n, value, Heap());
        // Appended in order (names unique, as the description keeps them).
        EXPECT_TRUE(JexSourceSetProperty(&s, &pair));
        JexStringPairDestruct(&pair);
      }
      EXPECT_TRUE(JexVectorSourcePushBack(&v, &s));
      JexSourceDestruct(&s);
    }
  }
  ~SourceSet() { JexVectorSourceDestruct(&v); }
};

// A vector of shared handles that releases them when it goes out of scope. While it lives, the
// sources in it stay alive even after their participant has dropped them, which lets the tests
// look at removed sources.
struct Handles {
  JexVector<JexSharedPtr> v;
  Handles() { JexVectorSharedVoidPtrConstructDefault(&v, Heap()); }
  ~Handles() { JexVectorSharedVoidPtrDestruct(&v); }
  // Reads the ids in vector order with repeats kept, so comparing the result with a list checks
  // order and count as well as content.
  std::vector<std::string> Ids() const {
    std::vector<std::string> out;
    for (JexSharedPtr* it = v.begin; it != v.end; ++it)
      out.push_back(JexStringGetCStr(&JexRemoteSourceGetDescription(it)->id));
    return out;
  }
};

using Ids = std::vector<std::string>;

// The log without the sources' serials ("+S:1#7@a" reads "+S:1@a").
Ids Plain(const Ids& log) {
  Ids out;
  // Taken by value, since the erase below must not change the caller's log.
  for (std::string e : log) {
    size_t hash = e.find('#');
    // Cuts from the hash up to but not including the at sign. In "+S:1#7@a" the hash is at 4 and
    // the at sign at 6, so two characters go.
    if (hash != std::string::npos) e.erase(hash, e.find('@') - hash);
    out.push_back(e);
  }
  return out;
}

// The owner of the tokens: an object behind a shared handle, a log of
// every start and end event, and the invariants over that log.
struct EventOwner {
  // The strong handle to a dummy object that stands for the owner's lifetime. Destroying it early,
  // as one test does, makes the weak reference fail to promote while this struct and its log are
  // still there to be read.
  JexSharedPtr handle;
  // What the owner token is given to reach the owner: a weak reference, so the token does not keep
  // the owner object alive.
  JexWeakPtr self;
  JexSharedPtr token;  // the owner token
  std::vector<std::string> log;

  // Building the token runs OwnerStart at once, so a fresh log already holds "+owner". The pointer
  // to this struct passed here is the context that comes back as o in the participant and source
  // callbacks too, because their registrations take no such context.
  EventOwner() {
    static int object;
    // The object is a static that needs no freeing, hence the empty deleter; only the reference
    // counts matter.
    JexSharedPtrConstruct(&handle, &object, Heap(), [](void*, JexAllocator*) {});
    JexWeakPtrConstructFromShared(&self, &handle);
    JexEventTokenConstructOwner(&token, &self, this, &OwnerStart, &OwnerEnd, Heap());
  }
  ~EventOwner() {
    // The token goes first, while the handle still lets the weak reference promote and the log
    // member still exists, because releasing the last reference may call OwnerEnd from here.
    JexSharedPtrDestruct(&token);
    JexWeakPtrDestruct(&self);
    JexSharedPtrDestruct(&handle);
  }
  static std::string Name(const JexSharedPtr* h, bool source) {
    return source ? std::string("S:") + JexStringGetCStr(&JexRemoteSourceGetDescription(h)->id)
                  : std::string("P:") + JexStringGetCStr(JexRemoteParticipantGetId(h));
  }
  static void OwnerStart(const JexSharedPtr*, void* o, const JexSharedPtr*, const JexSharedPtr*) {
    ((EventOwner*)o)->log.push_back("+owner");
  }
  static void OwnerEnd(const JexSharedPtr*, void* o) { ((EventOwner*)o)->log.push_back("-owner"); }
  static void ParticipantStart(const JexSharedPtr* p, void* o, const JexSharedPtr*,
                               const JexSharedPtr*) {
    ((EventOwner*)o)->log.push_back("+" + Name(p, false));
  }
  static void ParticipantEnd(const JexSharedPtr* p, void* o) {
    ((EventOwner*)o)->log.push_back("-" + Name(p, false));
  }
  // A source's name carries a serial (repeated ids are distinct sources)
  // and its participant's id.
  static std::string SourceName(const JexSharedPtr* s) {
    // Counts across all tests in the process. It is incremented before use, so the first serial is
    // 1 and a null user data can mean that the source has not been named yet.
    static uintptr_t serial = 0;
    // The number itself is stored in the pointer-sized user data and is not an address. The first
    // event of a source assigns it and the exit event finds it again, so both entries carry the
    // same name.
    if (JexRemoteSourceGetUserData(s) == nullptr) JexRemoteSourceSetUserData(s, (void*)++serial);
    // Gives names such as "S:1#7@a": id 1, serial 7, participant a. The participant is looked up
    // at the time of the event, so a source must still reach it when its exit is logged.
    return Name(s, true) + "#" + std::to_string((uintptr_t)JexRemoteSourceGetUserData(s)) + "@" +
           JexStringGetCStr(JexRemoteParticipantGetId(JexRemoteSourceGetParticipant(s)));
  }
  static void SourceStart(const JexSharedPtr* s, void* o, const JexSharedPtr*, const JexSharedPtr*) {
    ((EventOwner*)o)->log.push_back("+" + SourceName(s));
  }
  static void SourceEnd(const JexSharedPtr* s, void* o) {
    ((EventOwner*)o)->log.push_back("-" + SourceName(s));
  }

  // Every exit after its enter and at most once; a source's exit before its
  // participant's; everything's before the owner's. With complete, every
  // enter has its exit.
  void CheckInvariants(bool complete) const {
    std::map<std::string, int> entered, exited;
    // Index in the log of each exit; something that has not exited yet has no entry here and is
    // left out of the order checks.
    std::map<std::string, int> position;
    for (size_t i = 0; i < log.size(); ++i) {
      const std::string& e = log[i];
      std::string name = e.substr(1);
      if (e[0] == '+') {
        // The map starts a missing name at 0, so the first enter compares 0 and leaves 1, and a
        // second enter of the same name fails.
        EXPECT_EQ(entered[name]++, 0) << "entered twice: " << name;
      } else {
        EXPECT_EQ(entered[name], 1) << "exit before enter: " << name;
        EXPECT_EQ(exited[name]++, 0) << "exited twice: " << name;
        position[name] = (int)i;
      }
    }
    for (auto& [name, at] : position) {
      if (name.rfind("S:", 0) == 0) {
        // The participant's log name is rebuilt from the part after the at sign: "S:1#7@a" leads
        // to "P:a". With exits at 4 for the source and 5 for the participant, 4 < 5 passes.
        std::string participant = "P:" + name.substr(name.find('@') + 1);
        if (position.count(participant)) {
          EXPECT_LT(at, position.at(participant)) << name << " after " << participant;
        }
      }
      if (name != "owner" && position.count("owner")) {
        EXPECT_LT(at, position.at("owner")) << name;
      }
    }
    // With the first loop allowing one enter and one exit per name, equal counts here mean that
    // nothing is left open.
    if (complete) {
      for (auto& [name, n] : entered) EXPECT_EQ(exited[name], n) << "never exited: " << name;
    }
  }
};

// A participant with its sources registered under its event token (the
// call's arrangement).
struct Peer {
  JexSharedPtr h;
  // The participant's own token has to be registered before its sources, because RegisterAll
  // fetches that token to use as their parent.
  Peer(EventOwner& owner, const char* id, const SourceSet& sources) {
    Text t(id);
    EXPECT_NE(JexRemoteParticipantConstruct(&h, 0, &t, nullptr, nullptr, nullptr, false, &sources.v,
                                            nullptr, nullptr, Heap()),
              nullptr);
    JexRemoteParticipantRegisterEvents(&h, &owner.token, &EventOwner::ParticipantStart,
                                       &EventOwner::ParticipantEnd, Heap());
    RegisterAll(owner);
  }
  void RegisterAll(EventOwner&) {
    Handles all;
    JexRemoteParticipantGetSources(&h, &all.v);
    Register(all);
  }
  void Register(const Handles& added) {
    JexSharedPtr token;
    // No token means the participant's events were not registered or have been unregistered. The
    // sources then get no events, and there is no local token to release.
    if (JexRemoteParticipantGetEventToken(&h, &token) == nullptr) return;
    for (JexSharedPtr* it = added.v.begin; it != added.v.end; ++it)
      JexRemoteSourceRegisterEvents(it, &token, nullptr, &EventOwner::SourceStart,
                                    &EventOwner::SourceEnd, Heap());
    // Drops only the local reference. The participant's exit still waits for the sources
    // registered above, which hold on to their parent.
    JexSharedPtrDestruct(&token);
  }
  // Does what an owner does with a merge result: new sources get their enter event first, then
  // removed ones get their exit. Updated sources keep the token they have and log nothing. The out
  // parameters are optional copies for callers that want the lists.
  void Merge(const SourceSet& set, Handles* addedOut = nullptr, Handles* removedOut = nullptr,
             Handles* updatedOut = nullptr) {
    Handles added, removed, updated;
    JexRemoteParticipantMergeSources(&h, &set.v, &added.v, &removed.v, &updated.v);
    Register(added);
    for (JexSharedPtr* it = removed.v.begin; it != removed.v.end; ++it)
      JexRemoteSourceUnregisterEvents(it);
    if (addedOut) JexVectorSharedVoidPtrAssign(&addedOut->v, &added.v);
    if (removedOut) JexVectorSharedVoidPtrAssign(&removedOut->v, &removed.v);
    if (updatedOut) JexVectorSharedVoidPtrAssign(&updatedOut->v, &updated.v);
  }
  // The owner's teardown: every source out, then the participant.
  void Leave() {
    // Makes a second call harmless. The random scripts call Leave and then delete the peer, whose
    // destructor calls it again.
    if (JexSharedPtrIsNull(&h)) return;
    // An empty set removes each source that is left, so their exits are logged before the
    // participant's token is let go.
    Merge(SourceSet({}));
    JexRemoteParticipantUnregisterEvents(&h);
    JexSharedPtrDestruct(&h);
    JexSharedPtrConstructDefault(&h);
  }
  ~Peer() { Leave(); }
};

TEST_F(RemoteParticipant, NamesComeFromTheNameTheContactOrTheId) {
  // The empty text is used twice below: as a name it counts as no name, so the id is shown, while
  // as an id it makes construction fail.
  Text id("sip:bob@example.com"), empty(""), given("Bob");
  JexSharedPtr p;
  ASSERT_NE(JexRemoteParticipantConstruct(&p, 0, &id, &empty, nullptr, nullptr, false, nullptr,
                                          nullptr, nullptr, Heap()),
            nullptr);
  EXPECT_STREQ(JexStringGetCStr(JexRemoteParticipantGetName(&p)), "sip:bob@example.com");
  EXPECT_EQ(JexRemoteParticipantGetScipId(&p), nullptr);  // not an empty string
  EXPECT_EQ(JexRemoteParticipantGetContact(&p), nullptr);
  EXPECT_EQ(JexRemoteParticipantGetGeneration(&p), 24);
  EXPECT_TRUE(JexRemoteParticipantIsSelectable(&p));
  EXPECT_TRUE(JexRemoteParticipantIsAnnounced(&p));
  EXPECT_TRUE(JexRemoteParticipantIsRenderable(&p));
  JexSharedPtrDestruct(&p);

  JexContact contact;
  ASSERT_NE(JexContactConstruct(&contact, &id, Heap()), nullptr);
  JexStringAssignCStr(&contact.nickname, "Bobby");
  // No name is given, so the contact's nickname "Bobby" is used. The text "Bob" goes in as the
  // scip id here and must not show up as the name.
  ASSERT_NE(JexRemoteParticipantConstruct(&p, 0, &id, nullptr, &given, &contact, false, nullptr,
                                          nullptr, nullptr, Heap()),
            nullptr);
  EXPECT_STREQ(JexStringGetCStr(JexRemoteParticipantGetName(&p)), "Bobby");
  EXPECT_STREQ(JexStringGetCStr(JexRemoteParticipantGetScipId(&p)), "Bob");
  ASSERT_NE(JexRemoteParticipantGetContact(&p), nullptr);
  JexSharedPtrDestruct(&p);
  // Now "Bob" is the name itself and wins over the same contact's nickname, which completes the
  // order name, nickname, id.
  ASSERT_NE(JexRemoteParticipantConstruct(&p, 0, &id, &given, nullptr, &contact, false, nullptr,
                                          nullptr, nullptr, Heap()),
            nullptr);
  EXPECT_STREQ(JexStringGetCStr(JexRemoteParticipantGetName(&p)), "Bob");
  JexSharedPtrDestruct(&p);
  JexContactDestruct(&contact);

  EXPECT_EQ(JexRemoteParticipantConstruct(&p, 0, &empty, &given, nullptr, nullptr, false, nullptr,
                                          nullptr, nullptr, Heap()),
            nullptr);
  // A failed construction leaves a null handle, so there is nothing for the test to destruct.
  EXPECT_TRUE(JexSharedPtrIsNull(&p));
}

TEST_F(RemoteParticipant, MembersMapTheirKindsAndFlags) {
  // Each row holds three raw values and the three values expected from them. The second row turns
  // 2, 2, 4 into 2, 3, 4: only the application type changes its number. Values outside the mapped
  // ones, such as trust 3, application 4, clearance 5 and the negative ones, come out as 0.
  struct Case {
    int32_t trustKind, applicationType, clearanceType;
    int32_t trust, application, clearance;
  } cases[] = {{1, 1, 1, 1, 1, 1}, {2, 2, 4, 2, 3, 4}, {3, 3, 5, 0, 4, 0}, {-1, 0, 0, 0, 0, 0},
               {0, 4, -2, 0, 0, 0}};
  for (const Case& c : cases) {
    JexRoomMember m;
    ASSERT_NE(JexRoomMemberConstruct(&m, "member-1", c.trustKind, Heap()), nullptr);
    m.applicationType = c.applicationType;
    m.clearanceType = c.clearanceType;
    JexStringAssignCStr(&m.secondId, "scip-1");
    JexStringAssignCStr(&m.botInformation, "bot text");
    // The two flags are set to opposite values so that a mix-up would show: the first makes the
    // participant unannounced, the second leaves it renderable.
    m.participantFlags[0] = false;
    m.participantFlags[1] = true;
    m.local = true;
    JexSharedPtr p;
    ASSERT_NE(JexRemoteParticipantConstructFromMember(&p, &m, nullptr, nullptr, nullptr, Heap()),
              nullptr);
    EXPECT_EQ(JexRemoteParticipantGetTrust(&p), c.trust) << c.trustKind;
    EXPECT_EQ(JexRemoteParticipantGetApplicationType(&p), c.application) << c.applicationType;
    EXPECT_EQ(JexRemoteParticipantGetClearanceType(&p), c.clearance) << c.clearanceType;
    EXPECT_STREQ(JexStringGetCStr(JexRemoteParticipantGetName(&p)), "member-1");
    EXPECT_STREQ(JexStringGetCStr(JexRemoteParticipantGetScipId(&p)), "scip-1");
    EXPECT_STREQ(JexStringGetCStr(JexRemoteParticipantGetBotInfo(&p)), "bot text");
    EXPECT_FALSE(JexRemoteParticipantIsAnnounced(&p));
    EXPECT_TRUE(JexRemoteParticipantIsRenderable(&p));
    EXPECT_TRUE(JexRemoteParticipantIsLocal(&p));
    JexSharedPtrDestruct(&p);
    JexRoomMemberDestruct(&m);
  }
}

TEST_F(RemoteParticipant, MergesReportAddedRemovedAndUpdatedSources) {
  Text id("p");
  SourceSet initial({"1", "2"});
  JexSharedPtr p;
  ASSERT_NE(JexRemoteParticipantConstruct(&p, 0, &id, nullptr, nullptr, nullptr, false,
                                          &initial.v, nullptr, nullptr, Heap()),
            nullptr);
  // The steps share one participant, so each starts from the set the previous one left. In the
  // third, {"3", "1"} meets {"1", "1", "4"}: the one existing "1" matches a single entry and is
  // updated, the other "1" and "4" are added, and "3" is removed.
  struct Step {
    Ids set, added, removed, updated, after;
  } steps[] = {
      {{"1", "2"}, {}, {}, {"1", "2"}, {"1", "2"}},        // the same set: all updated
      {{"3", "1"}, {"3"}, {"2"}, {"1"}, {"3", "1"}},       // the new set's order
      {{"1", "1", "4"}, {"1", "4"}, {"3"}, {"1"}, {"1", "1", "4"}},  // a repeated id
      {{}, {}, {"1", "1", "4"}, {}, {}},                   // empty: everything removed
  };
  for (const Step& s : steps) {
    SourceSet set(s.set);
    Handles added, removed, updated, now;
    JexRemoteParticipantMergeSources(&p, &set.v, &added.v, &removed.v, &updated.v);
    JexRemoteParticipantGetSources(&p, &now.v);
    EXPECT_EQ(added.Ids(), s.added);
    EXPECT_EQ(removed.Ids(), s.removed);
    EXPECT_EQ(updated.Ids(), s.updated);
    EXPECT_EQ(now.Ids(), s.after);
    // Checked for kept and added sources alike: each must point back to this very participant
    // object.
    for (JexSharedPtr* it = now.v.begin; it != now.v.end; ++it)
      EXPECT_EQ(JexSharedPtrGet(JexRemoteSourceGetParticipant(it)), JexSharedPtrGet(&p));
  }
  // The last step emptied the source list, so no source still refers to the participant when its
  // handle goes.
  JexSharedPtrDestruct(&p);
}

TEST_F(RemoteParticipant, PausedOrMutedIsDecidedByTheFirstSuchProperty) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> properties;
    bool found, value;
  } cases[] = {
      {{}, false, false},
      {{{"other", "true"}}, false, false},
      {{{"mute", "false"}, {"paused", "true"}}, true, false},
      {{{"paused", "true"}}, true, true},
      {{{"mute", "TRUE"}}, true, false},  // exactly "true"
  };
  for (const Case& c : cases) {
    Text id("p");
    SourceSet set({"1"}, c.properties);
    JexSharedPtr p;
    ASSERT_NE(JexRemoteParticipantConstruct(&p, 0, &id, nullptr, nullptr, nullptr, false, &set.v,
                                            nullptr, nullptr, Heap()),
              nullptr);
    Handles sources;
    JexRemoteParticipantGetSources(&p, &sources.v);
    // Starts as true so that a write of false in a case where nothing is found would be noticed.
    bool out = true;  // untouched when nothing is found
    EXPECT_EQ(JexRemoteSourceGetPausedOrMuted(sources.v.begin, &out), c.found);
    EXPECT_EQ(out, c.found ? c.value : true);
    JexVector<JexSharedPtr> removed;
    JexVectorSharedVoidPtrConstructDefault(&removed, Heap());
    // Sources refer to their participant and the participant lists its sources, so the sources are
    // taken out before the last handle is dropped.
    JexRemoteParticipantReleaseSources(&p, &removed);
    EXPECT_EQ(JexVectorGetSize(&removed), 1u);
    JexVectorSharedVoidPtrDestruct(&removed);
    JexSharedPtrDestruct(&p);
  }
}

TEST_F(RemoteParticipant, MediaFlagsAndTokensFollowTheirStates) {
  EventOwner owner;
  Text id("p");
  JexSharedPtr p;
  ASSERT_NE(JexRemoteParticipantConstruct(&p, 0, &id, nullptr, nullptr, nullptr, false, nullptr,
                                          nullptr, nullptr, Heap()),
            nullptr);
  // The first call repeats the values a new participant starts with and reports no change; the
  // second differs in one flag and reports one.
  EXPECT_FALSE(JexRemoteParticipantSetMediaFlags(&p, false, false, true));
  EXPECT_TRUE(JexRemoteParticipantSetMediaFlags(&p, true, false, true));
  JexSharedPtr token;
  EXPECT_EQ(JexRemoteParticipantGetMediaToken(&p, &token), nullptr);
  // Media on and off twice: the token is repeatable, the flags stored only
  // when it is built.
  for (int round = 0; round < 2; ++round) {
    // Builds the token and stores its flags. The second call in the round finds the token already
    // there, so its different flags are ignored: selectable stays false although true is passed
    // last.
    JexRemoteParticipantEnableMedia(&p, &owner.token, &EventOwner::ParticipantStart,
                                    &EventOwner::ParticipantEnd, false, true, false, Heap());
    JexRemoteParticipantEnableMedia(&p, &owner.token, &EventOwner::ParticipantStart,
                                    &EventOwner::ParticipantEnd, true, true, true, Heap());
    EXPECT_TRUE(JexRemoteParticipantIsHidden(&p));
    EXPECT_FALSE(JexRemoteParticipantIsSelectable(&p));
    // The getter hands out a reference of its own. It must be released before media is disabled,
    // or the exit would not yet be in the log at the comparison below.
    ASSERT_NE(JexRemoteParticipantGetMediaToken(&p, &token), nullptr);
    JexSharedPtrDestruct(&token);
    JexRemoteParticipantDisableMedia(&p);
    EXPECT_EQ(JexRemoteParticipantGetMediaToken(&p, &token), nullptr);
  }
  // One enter and one exit per round; the ignored second enable adds nothing.
  EXPECT_EQ(owner.log, (Ids{"+owner", "+P:p", "-P:p", "+P:p", "-P:p"}));
  // The event token: once; released for good.
  JexRemoteParticipantRegisterEvents(&p, &owner.token, &EventOwner::ParticipantStart,
                                     &EventOwner::ParticipantEnd, Heap());
  // Unlike the media token, the event token cannot be built again after this. The log grows from 5
  // to 7 entries, one enter and one exit, and the next registration adds none.
  JexRemoteParticipantUnregisterEvents(&p);
  JexRemoteParticipantRegisterEvents(&p, &owner.token, &EventOwner::ParticipantStart,
                                     &EventOwner::ParticipantEnd, Heap());
  EXPECT_EQ(JexRemoteParticipantGetEventToken(&p, &token), nullptr);
  EXPECT_EQ(owner.log.size(), 7u);
  JexSharedPtrDestruct(&p);
}

// What another thread may still do to a participant the owner has just
// ended and released (the room ended inside an event of that thread): each
// late step builds nothing, so no token is left that would keep the
// participant, a source and their tokens alive (the leak checker of the
// sanitizer build sees to that).
TEST_F(RemoteParticipant, AnEndedParticipantTakesNothingThatCouldKeepIt) {
  // The lambdas capture nothing, so they convert to plain function pointers; what a step needs
  // comes in through the parameters.
  struct LateStep {
    const char* name;
    void (*run)(EventOwner& owner, const JexSharedPtr* p, const JexSharedPtr* source);
  };
  const LateStep steps[] = {
      {"event registration",
       [](EventOwner& owner, const JexSharedPtr* p, const JexSharedPtr*) {
         JexRemoteParticipantRegisterEvents(p, &owner.token, &EventOwner::ParticipantStart,
                                            &EventOwner::ParticipantEnd, Heap());
       }},
      {"media enable",
       [](EventOwner& owner, const JexSharedPtr* p, const JexSharedPtr*) {
         JexRemoteParticipantEnableMedia(p, &owner.token, &EventOwner::ParticipantStart,
                                         &EventOwner::ParticipantEnd, false, false, true, Heap());
       }},
      {"merge of a new source",
       [](EventOwner&, const JexSharedPtr* p, const JexSharedPtr*) {
         Handles added, removed, updated;
         // Source "2" is new to the participant and would be reported as added if it were still
         // live.
         SourceSet set({"1", "2"});
         JexRemoteParticipantMergeSources(p, &set.v, &added.v, &removed.v, &updated.v);
         EXPECT_TRUE(JexVectorIsEmpty(&added.v));
       }},
      {"registration of a released source",
       [](EventOwner& owner, const JexSharedPtr*, const JexSharedPtr* source) {
         JexRemoteSourceRegisterEvents(source, &owner.token, nullptr, &EventOwner::SourceStart,
                                       &EventOwner::SourceEnd, Heap());
       }},
  };
  for (const LateStep& step : steps) {
    SCOPED_TRACE(step.name);
    EventOwner owner;
    Text id("p");
    SourceSet sources({"1"});
    JexSharedPtr p;
    ASSERT_NE(JexRemoteParticipantConstruct(&p, 0, &id, nullptr, nullptr, nullptr, false,
                                            &sources.v, nullptr, nullptr, Heap()),
              nullptr);
    // The owner's end, before anything was registered: ended, the sources
    // out and unregistered, the media off, the events unregistered.
    JexRemoteParticipantEnd(&p);
    // Keeps the released source alive for the step that tries to register it afterwards.
    Handles released;
    JexRemoteParticipantReleaseSources(&p, &released.v);
    ASSERT_EQ(JexVectorGetSize(&released.v), 1u);
    JexRemoteSourceUnregisterEvents(released.v.begin);
    JexRemoteParticipantDisableMedia(&p);
    JexRemoteParticipantUnregisterEvents(&p);
    // Nothing was registered, so the log holds just "+owner", and any further entry comes from the
    // late step.
    const size_t before = owner.log.size();
    step.run(owner, &p, released.v.begin);
    EXPECT_EQ(owner.log.size(), before) << "something was built";
    JexSharedPtr token;
    // Null from these getters also means that there is no reference in the local token to release.
    EXPECT_EQ(JexRemoteParticipantGetEventToken(&p, &token), nullptr);
    EXPECT_EQ(JexRemoteParticipantGetMediaToken(&p, &token), nullptr);
    EXPECT_EQ(JexRemoteSourceGetEventToken(released.v.begin, &token), nullptr);
    Handles now;
    JexRemoteParticipantGetSources(&p, &now.v);
    EXPECT_TRUE(JexVectorIsEmpty(&now.v));
    JexSharedPtrDestruct(&p);
  }
}

TEST_F(RemoteParticipant, SourceExitsComeBeforeTheirParticipantsWhateverTheReleaseOrder) {
  EventOwner owner;
  {
    // The inner scope makes the peer go away before the log is compared. Its destructor then finds
    // no sources to remove and a participant token already released.
    Peer a(owner, "a", SourceSet({"1", "2"}));
    // The participant's token released first: its exit waits for its sources'.
    JexRemoteParticipantUnregisterEvents(&a.h);
    EXPECT_EQ(Plain(owner.log), (Ids{"+owner", "+P:a", "+S:1@a", "+S:2@a"}));
    Handles removed;
    JexRemoteParticipantReleaseSources(&a.h, &removed.v);
    // Released in the opposite order to registration, to show that sources exit in the order their
    // tokens go, while the participant waits for the last one.
    JexRemoteSourceUnregisterEvents(removed.v.begin + 1);
    JexRemoteSourceUnregisterEvents(removed.v.begin);
  }
  EXPECT_EQ(Plain(owner.log),
            (Ids{"+owner", "+P:a", "+S:1@a", "+S:2@a", "-S:2@a", "-S:1@a", "-P:a"}));
  // The owner's exit comes once its last child is gone.
  JexSharedPtr keep;
  // The extra reference stands in for a remaining child: dropping the owner's own token logs
  // nothing until this copy goes as well.
  JexSharedPtrConstructCopy(&keep, &owner.token);
  JexSharedPtrDestruct(&owner.token);
  // Leaves a null token for the destructor of the owner to release.
  JexSharedPtrConstructDefault(&owner.token);
  EXPECT_EQ(owner.log.back(), "-P:a");
  JexSharedPtrDestruct(&keep);
  EXPECT_EQ(owner.log.back(), "-owner");
  owner.CheckInvariants(true);
}

TEST_F(RemoteParticipant, NoEventsOnceTheOwnerIsGone) {
  auto* owner = new EventOwner;
  JexSharedPtr token;
  // A second reference to the owner token, released by hand below so that this step is also
  // covered by the check that nothing more is logged.
  JexSharedPtrConstructCopy(&token, &owner->token);
  Peer* peer = new Peer(*owner, "a", SourceSet({"1"}));
  // The owner object goes: the weak reference no longer promotes.
  JexSharedPtrDestruct(&owner->handle);
  JexSharedPtrConstructDefault(&owner->handle);
  size_t before = owner->log.size();
  delete peer;
  JexSharedPtrDestruct(&token);
  EXPECT_EQ(owner->log.size(), before);
  delete owner;
}

// Random scripts: participants arrive with sources, merge new sets, drop
// tokens in any order and leave; the invariants hold at every step and,
// once everything is released, every enter has its exit.
TEST_F(RemoteParticipant, RandomScriptsKeepTheEventInvariants) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    // Takes a plain remainder instead of a standard distribution. The engine's sequence is fixed
    // by the C++ standard and distribution results are not, so a seed replays the same script on
    // every platform.
    auto pick = [&](int n) { return (int)(random() % (uint32_t)n); };
    auto* owner = new EventOwner;
    std::vector<Peer*> peers;
    int nextPeer = 0;
    // Gives 0 to 3 ids drawn from "0" to "4", so empty sets, repeated ids and overlaps with the
    // previous set are all common. The set is built directly in the caller's variable, so its
    // destructor runs once.
    auto randomSet = [&] {
      std::vector<std::string> ids;
      int n = pick(4);
      for (int i = 0; i < n; ++i) ids.push_back(std::to_string(pick(5)));
      return SourceSet(ids);
    };
    for (int step = 0; step < 60; ++step) {
      switch (pick(5)) {
        case 0: {
          // Ids are not reused within a seed, because the invariants treat a second enter of the
          // same name as an error.
          std::string id = "p" + std::to_string(nextPeer++);
          SourceSet set = randomSet();
          peers.push_back(new Peer(*owner, id.c_str(), set));
          break;
        }
        case 1:
        case 2:
          if (!peers.empty()) {
            SourceSet set = randomSet();
            Peer* p = peers[pick((int)peers.size())];
            if (!JexSharedPtrIsNull(&p->h)) p->Merge(set);
          }
          break;
        case 3:
          if (!peers.empty()) {
            int i = pick((int)peers.size());
            peers[i]->Leave();
            delete peers[i];
            peers.erase(peers.begin() + i);
          }
          break;
        case 4:
          // The inner draw makes this rare, about one step in forty while peers exist. It can
          // happen once per seed, since the token is null afterwards and peers that arrive later
          // are given that null token.
          if (!peers.empty() && !JexSharedPtrIsNull(&owner->token) && pick(8) == 0) {
            JexSharedPtrDestruct(&owner->token);  // the owner lets go early
            JexSharedPtrConstructDefault(&owner->token);
          }
          break;
      }
      // Called without complete, since live peers and the owner have no exit yet.
      owner->CheckInvariants(false);
      if (HasFailure()) break;
    }
    // The remaining peers leave in random order too, and only then is the owner token released,
    // which makes "-owner" the last entry.
    while (!peers.empty()) {
      int i = pick((int)peers.size());
      delete peers[i];
      peers.erase(peers.begin() + i);
    }
    JexSharedPtrDestruct(&owner->token);
    JexSharedPtrConstructDefault(&owner->token);
    owner->CheckInvariants(true);
    EXPECT_EQ(owner->log.back(), "-owner") << "seed " << seed;
    delete owner;
    if (HasFailure()) {
      ADD_FAILURE() << "seed " << seed;
      break;
    }
  }
}

TEST_F(RemoteParticipant, EveryConstructionFailureIsUndone) {
  SourceSet set({"1", "2", "3"});
  JexContact contact;
  Text id("p"), name("n"), scip("s");
  ASSERT_NE(JexContactConstruct(&contact, &id, Heap()), nullptr);
  // The lambda builds with the allocator it is given and returns false when construction failed,
  // in which case it leaves p alone, or true after releasing everything it built.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexSharedPtr p;
    if (JexRemoteParticipantConstruct(&p, 0, &id, &name, &scip, &contact, false, &set.v, nullptr,
                                      nullptr, a) == nullptr)
      return false;
    Handles removed;
    JexRemoteParticipantReleaseSources(&p, &removed.v);
    // Drops the source handles before the participant's own handle, so the sources are gone first.
    JexVectorSharedVoidPtrClear(&removed.v);
    JexSharedPtrDestruct(&p);
    return true;
  });
  // Its own token, built on the heap, stays alive through the comparison below. That accounts for
  // the one "+owner" without a matching "-owner".
  EventOwner owner;
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexSharedPtr token;
    if (JexEventTokenConstructOwner(&token, &owner.self, &owner, &EventOwner::OwnerStart,
                                    &EventOwner::OwnerEnd, a) == nullptr)
      return false;
    JexSharedPtrDestruct(&token);
    return true;
  });
  // Start and end stay paired even when the token's count block failed.
  EXPECT_EQ(std::count(owner.log.begin(), owner.log.end(), "+owner"),
            std::count(owner.log.begin(), owner.log.end(), "-owner") + 1);
  JexContactDestruct(&contact);
}

}  // namespace

}  // namespace remoteparticipant_test
