/*
 * Checks contacts, their ranked presence events, contact properties and the map that keeps one
 * contact for each id. The fixture's AddEvent feeds a contact's event list and Events renders it
 * as text in rank order, so most expectations compare short strings. Inserting into the map may
 * change both sides: the stored contact and the one passed in are merged with each other. Contacts
 * and maps are released by hand, and TearDown checks the allocator afterwards.
 */
#include "jex/signaling/jexcontact.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "jex/os/jexos.h"
#include "jex/signaling/jexsignaling.h"
#include "tests/common/failingallocator.h"

namespace contact_test {

namespace {

// Has no allocator and is never destructed. AddEvent is also given the text of a temporary
// std::string, which is gone after the call, so a contact must keep its own copy.
JexString Text(const char* s) {
  JexString x;
  JexStringWrapCStrLen(&x, s, strlen(s), nullptr);
  return x;
}

// A missing string prints as "(null)", which keeps it apart from an empty one in the comparisons.
std::string Str(const JexString* s) { return s != nullptr ? JexStringGetCStr(s) : "(null)"; }

class ContactTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexOsInitialize());
    ASSERT_TRUE(JexSignalingInitialize());
  }
  static void TearDownTestSuite() {
    JexSignalingUninitialize();
    JexOsUninitialize();
  }
  void TearDown() override { EXPECT_EQ(fa_.Problems(), ""); }

  void AddEvent(JexContact* c, const char* from, int state, int64_t t, const char* status = "") {
    JexString f = Text(from);
    JexContactPresence p{state, Text(status)};
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(JexContactAddPresenceEvent(c, &f, &p, &t));
  }
  // Gives one "from:state@time" entry for each event, best ranked first, for example "c:4@30".
  std::vector<std::string> Events(JexContact* c) {
    std::vector<std::string> out;
    for (auto* n = JexListBegin<JexPresenceEvent>(&c->presenceEvents);
         n != JexListEnd<JexPresenceEvent>(&c->presenceEvents); n = JexListNext(n))
      out.push_back(Str(&n->element.from) + ":" + std::to_string(n->element.state) + "@" +
                    std::to_string(n->element.timestamp));
    return out;
  }
  JexTestFailingAllocator fa_;
};

TEST_F(ContactTest, EmptyIdIsRefused) {
  JexContact c;
  JexString empty = Text("");
  // An empty and a null id are refused alike, and a refused contact must not be destructed.
  EXPECT_EQ(JexContactConstruct(&c, &empty, fa_.Get()), nullptr);
  EXPECT_EQ(JexContactConstruct(&c, nullptr, fa_.Get()), nullptr);
}

TEST_F(ContactTest, ConstructorsUndoOnFailure) {
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexContact c;
    JexString id = Text("ann@example.test");
    if (!JexContactConstruct(&c, &id, a)) return false;
    JexString from = Text("ann@example.test/desk");
    JexContactPresence p{4, Text("here")};
    int64_t t = 5;
    // The chain stops at the first step that fails. The contact itself is complete by then, so it
    // is destructed below in every case.
    bool ok = JexContactAddPresenceEvent(&c, &from, &p, &t) && JexStringAssignCStr(&c.name, "Ann") &&
              JexStringAssignCStr(&c.presence.status, "stored");
    if (ok) {
      JexContact copy;
      ok = JexContactConstructCopy(&copy, &c) != nullptr;
      if (ok) {
        EXPECT_EQ(Str(&copy.name), "Ann");
        // The contact's own presence status is separate from the "here" of its event; the copy has
        // to carry both the stored presence and the event list.
        EXPECT_EQ(Str(&copy.presence.status), "stored");
        EXPECT_EQ(Str(JexContactGetPresenceFrom(&copy)), "ann@example.test/desk");
        JexContactDestruct(&copy);
      }
    }
    JexContactDestruct(&c);
    return ok;
  });
}

TEST_F(ContactTest, EventsOrderByStateThenTime) {
  JexContact c;
  JexContactConstructDefault(&c, fa_.Get());
  // With no events the time is the largest possible value and the sender is null.
  EXPECT_EQ(JexContactGetPresenceTime(&c), INT64_MAX);
  EXPECT_EQ(JexContactGetPresenceFrom(&c), nullptr);
  AddEvent(&c, "a", 4, 10, "first");
  AddEvent(&c, "b", 3, 20);
  AddEvent(&c, "c", 4, 30, "latest");
  // The higher state ranks first and, within one state, the later time: "c" at 30 passes "a" at
  // 10, while "b" stays last despite its time of 20, because its state is 3.
  EXPECT_EQ(Events(&c), (std::vector<std::string>{"c:4@30", "a:4@10", "b:3@20"}));
  // The current presence comes from the top-ranked event. It is not destructed here, so it is read
  // before the events change again.
  JexContactPresence current = JexContactGetCurrentPresence(&c);
  EXPECT_EQ(current.state, 4);
  EXPECT_EQ(Str(&current.status), "latest");
  // The same from replaces its event, whatever the state.
  AddEvent(&c, "c", 0, 40);
  EXPECT_EQ(Events(&c), (std::vector<std::string>{"a:4@10", "b:3@20", "c:0@40"}));
  // Equal state and time: behind the existing one.
  AddEvent(&c, "d", 3, 20);
  EXPECT_EQ(Events(&c), (std::vector<std::string>{"a:4@10", "b:3@20", "d:3@20", "c:0@40"}));
  JexContactDestruct(&c);
}

TEST_F(ContactTest, EventsStopAtTheBound) {
  // A peer that announces ever more resources: the best events stay, the
  // lowest-ranked go, and a merge copies no more than the bound.
  JexContact c, other;
  JexContactConstructDefault(&c, fa_.Get());
  JexContactConstructDefault(&other, fa_.Get());
  // Adds three times the bound, each event from a different sender, with states cycling through 0
  // to 4.
  for (int i = 0; i < 3 * JEX_CONTACT_MAX_PRESENCE_EVENTS; ++i)
    AddEvent(&c, ("r" + std::to_string(i)).c_str(), i % 5, i);
  EXPECT_EQ(JexListGetSize(&c.presenceEvents), (JexSizeT)JEX_CONTACT_MAX_PRESENCE_EVENTS);
  // Finds the last event added with state 4, which has the highest rank. With a bound of 64, say,
  // this would step from 191 down to 189.
  int best = 3 * JEX_CONTACT_MAX_PRESENCE_EVENTS - 1;
  while (best % 5 != 4) --best;
  EXPECT_EQ(Events(&c).front(), "r" + std::to_string(best) + ":4@" + std::to_string(best));
  // States 4 and 3 each make up about a fifth of three times the bound, together about 1.2 times
  // the bound. They fill the list alone, so no event with state 0 may remain. The two characters
  // from the colon on are the state, as in ":4".
  for (const std::string& e : Events(&c)) EXPECT_NE(e.substr(e.find(':'), 2), ":0") << e;
  AddEvent(&other, "elsewhere", 4, 1000);
  // Merging works in both directions: both contacts end with the same list, still at the bound,
  // and the new event with the latest time leads it.
  ASSERT_TRUE(JexContactMergePresenceEvents(&c, &other));
  EXPECT_EQ(JexListGetSize(&c.presenceEvents), (JexSizeT)JEX_CONTACT_MAX_PRESENCE_EVENTS);
  EXPECT_EQ(Events(&other), Events(&c));
  EXPECT_EQ(Events(&c).front(), "elsewhere:4@1000");
  JexContactDestruct(&other);
  JexContactDestruct(&c);
}

// The display name is the handle, else the nickname, else the name, else the id. The fields are
// filled from the weakest to the strongest, so each assignment must change the result.
TEST_F(ContactTest, DisplayNameAndAssignKeepPresence) {
  JexContact a, b;
  JexString id = Text("x@example.test");
  ASSERT_NE(JexContactConstruct(&a, &id, fa_.Get()), nullptr);
  EXPECT_EQ(Str(JexContactGetDisplayName(&a)), "x@example.test");
  JexStringAssignCStr(&a.name, "Name");
  EXPECT_EQ(Str(JexContactGetDisplayName(&a)), "Name");
  JexStringAssignCStr(&a.nickname, "Nick");
  EXPECT_EQ(Str(JexContactGetDisplayName(&a)), "Nick");
  JexStringAssignCStr(&a.handle, "Handle");
  EXPECT_EQ(Str(JexContactGetDisplayName(&a)), "Handle");
  AddEvent(&a, "r1", 4, 1);
  // Differs from the 2 given to b below, so that the check after the assignment can tell which
  // presence survived.
  a.presence.state = 5;

  JexContactConstructDefault(&b, fa_.Get());
  AddEvent(&b, "old1", 1, 1);
  AddEvent(&b, "old2", 1, 2);
  b.presence.state = 2;
  // Assignment copies the fields and replaces the whole event list, dropping "old1" and "old2",
  // but b keeps its own presence state.
  ASSERT_NE(JexContactAssign(&b, &a), nullptr);
  EXPECT_EQ(b.presence.state, 2);
  EXPECT_EQ(Events(&b), (std::vector<std::string>{"r1:4@1"}));
  EXPECT_EQ(Str(&b.handle), "Handle");
  JexContactDestruct(&b);
  JexContactDestruct(&a);
}

TEST_F(ContactTest, MapMergesBothWays) {
  JexContactMap map;
  JexContactMapConstruct(&map, fa_.Get());
  const char* ids[] = {"m", "c", "x", "a", "e", "z", "b"};
  for (const char* i : ids) {
    JexContact c;
    JexString id = Text(i);
    ASSERT_NE(JexContactConstruct(&c, &id, fa_.Get()), nullptr);
    // Only "c" gets stored data, because it is the contact merged with a second one later.
    if (strcmp(i, "c") == 0) {
      JexStringAssignCStr(&c.name, "Stored");
      JexStringAssignCStr(&c.photo, "photo");
      c.publicationState = 2;
      c.hasPublicationState = true;
      AddEvent(&c, "c/1", 3, 5);
    }
    ASSERT_TRUE(JexContactMapInsert(&map, &c));
    // The map keeps its own copy, so the local contact is released straight after the insert.
    JexContactDestruct(&c);
  }
  EXPECT_EQ(map.count, 7u);

  JexContact given;
  JexString cid = Text("c");
  ASSERT_NE(JexContactConstruct(&given, &cid, fa_.Get()), nullptr);
  JexStringAssignCStr(&given.handle, "Roster handle");
  given.publicationState = 0;
  given.hasPublicationState = true;
  given.isPublicationStateProvisional = true;
  given.subscriptionState = 3;
  given.hasSubscriptionState = true;
  AddEvent(&given, "c/2", 4, 9);
  // The id is already present, so this merges instead of adding, and the count stays at 7. Fields
  // empty on one side are filled from the other: name and photo go to given, the handle goes to
  // the stored contact.
  ASSERT_TRUE(JexContactMapInsert(&map, &given));
  EXPECT_EQ(map.count, 7u);

  // Points into the map, so it is not destructed here and must not be used once "c" is erased.
  JexContact* stored = JexContactMapFind(&map, &cid);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(Str(&given.name), "Stored");  // empty name takes the stored one
  EXPECT_EQ(Str(&stored->handle), "Roster handle");
  EXPECT_EQ(Str(&given.photo), "photo");
  EXPECT_EQ(given.publicationState, 2);  // a pending request survives a provisional 0
  EXPECT_FALSE(given.isPublicationStateProvisional);
  EXPECT_EQ(stored->publicationState, 2);
  EXPECT_EQ(stored->subscriptionState, 3);
  // The event lists are united and ranked again: state 4 goes before state 3, and both sides end
  // up with the same list.
  EXPECT_EQ(Events(stored), (std::vector<std::string>{"c/2:4@9", "c/1:3@5"}));
  EXPECT_EQ(Events(&given), Events(stored));
  JexContactDestruct(&given);

  JexString missing = Text("nobody");
  // Erase returns how many entries it removed, so an unknown id gives 0 and changes nothing.
  EXPECT_EQ(JexContactMapErase(&map, &missing), 0u);
  EXPECT_EQ(JexContactMapFind(&map, &missing), nullptr);
  EXPECT_EQ(JexContactMapErase(&map, &cid), 1u);
  EXPECT_EQ(JexContactMapFind(&map, &cid), nullptr);
  EXPECT_EQ(map.count, 6u);
  JexContactMapDestruct(&map);
}

TEST_F(ContactTest, PropertiesCopyTheirTypes) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVector<JexString> types{nullptr, nullptr, nullptr, nullptr};
    JexString work = Text("work");
    JexString kinds[] = {work, Text("internet")};
    // The vector is laid over a local array without an allocator, so it must be neither grown nor
    // destructed. end and capacityEnd both lie just past the second element.
    types.begin = kinds;
    types.end = types.capacityEnd = kinds + 2;
    JexContactProperty p;
    if (!JexContactPropertyConstruct(&p, "ann@example.test", &types, a)) return false;
    JexVector<JexContactProperty> v{a, nullptr, nullptr, nullptr};
    bool ok = JexVectorContactPropertyPushBack(&v, &p);
    if (ok) {
      // Read through the vector's copy of the property, which must have its own list of types; v
      // and p are then released separately.
      EXPECT_EQ(Str(&v.begin[0].types.begin[1]), "internet");
    }
    JexVectorContactPropertyDestruct(&v);
    JexContactPropertyDestruct(&p);
    return ok;
  });
}

}  // namespace

namespace {

// Runs each pair of states through a map merge and checks both sides. Only the row with two
// provisional values leaves the sides different, 1 and 0; in the others both end up equal. In the
// first row a provisional 0 meets a stored 2, and both become 2, no longer provisional.
TEST_F(ContactTest, PublicationStateMergeRules) {
  // -1: no state; p: provisional.
  struct Side {
    int state;
    bool provisional;
  };
  struct Case {
    Side stored, given, storedAfter, givenAfter;
  } cases[] = {
      {{2, false}, {0, true}, {2, false}, {2, false}},   // a pending request survives
      {{3, false}, {0, true}, {0, true}, {0, true}},     // otherwise the provisional value is taken
      {{-1, false}, {0, true}, {0, true}, {0, true}},    // nothing stored: taken as provisional
      {{1, true}, {0, true}, {1, true}, {0, true}},      // both provisional: nothing changes
      {{2, false}, {3, false}, {3, false}, {3, false}},  // a granted value always wins
      {{3, false}, {-1, false}, {3, false}, {3, false}}, // given has none: takes the stored one
      {{-1, false}, {-1, false}, {-1, false}, {-1, false}},
  };
  for (const Case& c : cases) {
    JexContactMap map;
    JexContactMapConstruct(&map, fa_.Get());
    JexString id;
    JexStringWrapCStrLen(&id, "k", 1, nullptr);
    JexContact stored, given;
    ASSERT_NE(JexContactConstruct(&stored, &id, fa_.Get()), nullptr);
    ASSERT_NE(JexContactConstruct(&given, &id, fa_.Get()), nullptr);
    // A negative state becomes hasPublicationState false with a value of 0; the -1 itself never
    // reaches a contact.
    auto set = [](JexContact* x, Side s) {
      x->hasPublicationState = s.state >= 0;
      x->publicationState = s.state >= 0 ? s.state : 0;
      x->isPublicationStateProvisional = s.provisional;
    };
    set(&stored, c.stored);
    set(&given, c.given);
    ASSERT_TRUE(JexContactMapInsert(&map, &stored));
    // The first insert only stores; this one finds the same id "k" and merges, which also updates
    // given.
    ASSERT_TRUE(JexContactMapInsert(&map, &given));
    JexContact* s = JexContactMapFind(&map, &id);
    auto check = [](const JexContact* x, Side want, const char* who) {
      EXPECT_EQ(x->hasPublicationState, want.state >= 0) << who;
      // Without a state the value and the provisional flag mean nothing, so they are not compared.
      if (want.state >= 0) {
        EXPECT_EQ(x->publicationState, want.state) << who;
        EXPECT_EQ(x->isPublicationStateProvisional, want.provisional) << who;
      }
    };
    check(s, c.storedAfter, "stored");
    check(&given, c.givenAfter, "given");
    JexContactDestruct(&given);
    JexContactDestruct(&stored);
    JexContactMapDestruct(&map);
  }
}

TEST_F(ContactTest, MapStaysBalancedAndOrdered) {
  JexContactMap map;
  JexContactMapConstruct(&map, fa_.Get());
  for (int i = 0; i < 200; ++i) {
    char text[16];
    // 37 and 200 share no factor, so i * 37 % 200 meets each number from 0 to 199 once, in
    // scattered order: 0, 37, 74, 111, 148, 185, 22. Three digits make text order equal to number
    // order.
    snprintf(text, sizeof text, "id%03d", (i * 37) % 200);
    JexString id;
    JexStringWrapCStrLen(&id, text, strlen(text), nullptr);
    JexContact c;
    ASSERT_NE(JexContactConstruct(&c, &id, fa_.Get()), nullptr);
    ASSERT_TRUE(JexContactMapInsert(&map, &c));
    JexContactDestruct(&c);
  }
  EXPECT_EQ(map.count, 200u);
  // 200 nodes fit an AVL tree at most 1.44 log2(201) high.
  EXPECT_LE(map.head.left->height, 10u);
  // Removes the even ids, which leaves the 100 odd ones: "id001" must still be found and "id002"
  // must not.
  for (int i = 0; i < 200; i += 2) {
    char text[16];
    snprintf(text, sizeof text, "id%03d", i);
    JexString id;
    JexStringWrapCStrLen(&id, text, strlen(text), nullptr);
    EXPECT_EQ(JexContactMapErase(&map, &id), 1u);
  }
  EXPECT_EQ(map.count, 100u);
  JexString probe;
  JexStringWrapCStrLen(&probe, "id001", 5, nullptr);
  EXPECT_NE(JexContactMapFind(&map, &probe), nullptr);
  JexStringWrapCStrLen(&probe, "id002", 5, nullptr);
  EXPECT_EQ(JexContactMapFind(&map, &probe), nullptr);
  // The contacts still in the map are released with it; TearDown would report any left behind.
  JexContactMapDestruct(&map);
}

}  // namespace

}  // namespace contact_test
