/*
 * Exercises small signalling records (participant attributes, name/value pairs, token pairs and
 * room members) through their construct, copy, assign and destruct functions. The OS layer is
 * initialised before signalling for the whole suite and shut down in the reverse order. Tests that
 * need memory draw it from the fixture's failing allocator or from the one the allocation-failure
 * helper passes to a lambda. Each record is destructed by the test that built it, and TearDown
 * then expects the fixture's allocator to have no problems to report.
 */
#include "jex/signaling/jexsignalingrecords.h"

#include <gtest/gtest.h>

#include <string>

#include "jex/os/jexos.h"
#include "jex/signaling/jexsignaling.h"
#include "tests/common/failingallocator.h"

namespace {

class SignalingRecordsTest : public ::testing::Test {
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
  JexTestFailingAllocator fa_;
};

// Passing 0 is not the same as passing -1: Attributes(0, -1, 0) marks recording and selectable
// present with the value 0, while hidden stays as the constructor left it.
JexParticipantAttributes Attributes(int recording, int hidden, int selectable) {
  // -1 absent, 0 or 1 a present value.
  JexParticipantAttributes a;
  JexParticipantAttributesConstruct(&a);
  if (recording >= 0) a.recording = (uint8_t)recording, a.recordingPresent = 1;
  if (hidden >= 0) a.hidden = (uint8_t)hidden, a.hiddenPresent = 1;
  if (selectable >= 0) a.selectable = (uint8_t)selectable, a.selectablePresent = 1;
  return a;
}

TEST_F(SignalingRecordsTest, AttributesMergeTakesOnlyPresentValues) {
  struct Case {
    JexParticipantAttributes into, from, expected;
  };
  // The second row shows that a present zero counts: merging 0, absent, 0 into 1, 1, 1 gives 0, 1,
  // 0, where hidden keeps its 1 because the source has no value for it.
  const Case cases[] = {
      {Attributes(-1, 1, -1), Attributes(1, -1, -1), Attributes(1, 1, -1)},
      {Attributes(1, 1, 1), Attributes(0, -1, 0), Attributes(0, 1, 0)},
      {Attributes(-1, -1, -1), Attributes(-1, -1, -1), Attributes(-1, -1, -1)},
      {Attributes(0, 0, 0), Attributes(1, 1, 1), Attributes(1, 1, 1)},
  };
  for (const Case& c : cases) {
    JexParticipantAttributes a;
    // Merge writes into its first argument, so it gets a copy and the const table stays as it is.
    JexParticipantAttributesConstructCopy(&a, &c.into);
    JexParticipantAttributesMerge(&a, &c.from);
    EXPECT_EQ(memcmp(&a, &c.expected, sizeof a), 0);
  }
  // Three values and three present marks in six bytes leave no room for padding. The memcmp above
  // relies on this, since padding bytes may differ between equal records.
  static_assert(sizeof(JexParticipantAttributes) == 6);
}

TEST_F(SignalingRecordsTest, ClearedAttributesAreEmptyWhateverTheirValues) {
  JexParticipantAttributes a;
  JexParticipantAttributesConstruct(&a);
  EXPECT_TRUE(JexParticipantAttributesIsEmpty(&a));
  a = Attributes(1, 0, 1);
  EXPECT_FALSE(JexParticipantAttributesIsEmpty(&a));
  // Only the present marks are dropped. The old values can still be read, so a value means nothing
  // until its mark has been checked.
  JexParticipantAttributesClear(&a);
  EXPECT_TRUE(JexParticipantAttributesIsEmpty(&a));
  EXPECT_EQ(a.recording, 1);
  EXPECT_EQ(a.selectable, 1);
}

TEST_F(SignalingRecordsTest, NameValueConstructorsUndoOnFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexNameValue p;
    // A constructor that returns null has to release its own partial work, because p is not
    // destructed on this path.
    if (!JexNameValueConstruct(&p, "ZelkaTechnology", "2.0", a)) return false;
    JexNameValue q;
    if (!JexNameValueConstructCopy(&q, &p)) {
      // p was complete before the copy failed, so it must be released here before the failure is
      // reported.
      JexNameValueDestruct(&p);
      return false;
    }
    EXPECT_STREQ(JexStringGetCStr(&q.name), "ZelkaTechnology");
    EXPECT_STREQ(JexStringGetCStr(JexNameValueGetValue(&q)), "2.0");
    JexNameValueDestruct(&q);
    EXPECT_EQ(q.allocator, nullptr);
    JexNameValueDestruct(&p);
    return true;
  });
  EXPECT_EQ(JexNameValueGetValue(nullptr), nullptr);
}

TEST_F(SignalingRecordsTest, FirstPairOfANameDecides) {
  JexVector<JexNameValue> v;
  JexVectorNameValueConstructDefault(&v, fa_.Get());
  const char* pairs[][2] = {{"feature", "a"}, {"feature", "b"}, {"version", "2.0"}};
  for (auto& p : pairs) {
    JexNameValue nv;
    ASSERT_NE(JexNameValueConstruct(&nv, p[0], p[1], fa_.Get()), nullptr);
    ASSERT_TRUE(JexVectorNameValuePushBack(&v, &nv));
    // The vector must hold its own copy by now, as the lookups below run after this local pair is
    // gone.
    JexNameValueDestruct(&nv);
  }
  // The pair feature/b is stored, yet its row expects false because the earlier feature/a settles
  // the name. The value "2" is only a prefix of "2.0" and must not match either.
  struct Case {
    const char* name;
    const char* value;
    bool expected;
  } cases[] = {{"feature", "a", true}, {"feature", "b", false}, {"version", "2.0", true},
               {"version", "2", false}, {"missing", "", false}};
  for (const Case& c : cases)
    EXPECT_EQ(JexVectorNameValueHasValue(&v, c.name, c.value), c.expected) << c.name << c.value;

  JexVector<JexNameValue> w;
  JexVectorNameValueConstructDefault(&w, fa_.Get());
  ASSERT_NE(JexVectorNameValueAssign(&w, &v), nullptr);
  EXPECT_EQ(JexVectorGetSize(&w), 3u);
  EXPECT_TRUE(JexVectorNameValueHasValue(&w, "version", "2.0"));
  // With the allocator told to fail, growing to 100 has to return false and leave the three pairs
  // in place. NeverFail must follow before the later Reserve on v can succeed.
  fa_.FailAt(1, true);
  EXPECT_FALSE(JexVectorNameValueReserve(&w, 100));
  EXPECT_EQ(JexVectorGetSize(&w), 3u);
  fa_.NeverFail();
  JexVectorNameValueClear(&v);
  EXPECT_FALSE(JexVectorNameValueHasValue(&v, "feature", "a"));
  EXPECT_TRUE(JexVectorNameValueReserve(&v, 8));
  JexVectorNameValueDestruct(&v);
  JexVectorNameValueDestruct(&w);
}

TEST_F(SignalingRecordsTest, TokensCountOnlyWhenMarkedPresent) {
  JexTokenPair t;
  // All bits start set, so the check after construction passes only if the constructor itself
  // clears the two low bits. Nothing is asserted about the others.
  t.flags = 0xFFFFFFFFu;
  ASSERT_NE(JexTokenPairConstruct(&t, fa_.Get()), nullptr);
  EXPECT_EQ(t.flags & 3u, 0u);
  ASSERT_NE(JexStringAssignCStr(&t.accessToken, "access"), nullptr);
  ASSERT_NE(JexStringAssignCStr(&t.refreshToken, "refresh"), nullptr);
  // Both strings still hold text here, so null results prove that the getters go by the flags and
  // not by the string contents.
  t.flags = 0;
  EXPECT_EQ(JexTokenPairGetAccessToken(&t), nullptr);
  EXPECT_EQ(JexTokenPairGetRefreshToken(&t), nullptr);
  t.flags = JEX_TOKENPAIR_PRESENT;
  ASSERT_NE(JexTokenPairGetAccessToken(&t), nullptr);
  EXPECT_STREQ(JexStringGetCStr(JexTokenPairGetAccessToken(&t)), "access");
  EXPECT_STREQ(JexStringGetCStr(JexTokenPairGetRefreshToken(&t)), "refresh");
  JexTokenPairDestruct(&t);
}

}  // namespace

namespace {

// A refused constructor leaves nothing to destruct, so m is never released. The allocation-failure
// part nests its steps so that each level releases only what it managed to build.
TEST_F(SignalingRecordsTest, RoomMembers) {
  JexRoomMember m;
  EXPECT_EQ(JexRoomMemberConstruct(&m, "", 1, fa_.Get()), nullptr);
  EXPECT_EQ(JexRoomMemberConstruct(&m, nullptr, 1, fa_.Get()), nullptr);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexRoomMember member;
    if (!JexRoomMemberConstruct(&member, "p1@example.test", 2, a)) return false;
    EXPECT_TRUE(member.participantFlags[0] && member.participantFlags[1]);
    EXPECT_FALSE(member.hasContact || member.local);
    EXPECT_EQ(member.trustKind, 2);
    JexString id;
    JexStringWrapCStrLen(&id, "p1@example.test", 15, nullptr);
    bool ok = JexStringAssignCStr(&member.name, "Pat") != nullptr &&
              JexContactConstruct(&member.contact, &id, a) != nullptr;
    if (ok) {
      // Set only once the contact has been constructed. If that step fails, the member is
      // destructed with the flag still false.
      member.hasContact = true;
      JexVector<JexRoomMember> v;
      ok = JexVectorRoomMemberConstructN(&v, 3, &member, a) != nullptr;
      if (ok) {
        EXPECT_EQ(JexVectorGetSize(&v), 3u);
        EXPECT_STREQ(JexStringGetCStr(&v.begin[2].contact.id), "p1@example.test");
        EXPECT_STREQ(JexStringGetCStr(&v.begin[1].name), "Pat");
        // Growing may move the elements, so the contact of the first one is read again through
        // v.begin afterwards.
        ok = JexVectorRoomMemberReserve(&v, 10);
        if (ok) {
          EXPECT_STREQ(JexStringGetCStr(&v.begin[0].contact.id), "p1@example.test");
          JexRoomMember other;
          ok = JexRoomMemberConstruct(&other, "p2", 0, a) != nullptr;
          if (ok) {
            // The target has its own id and no contact, so the assignment has to replace the one
            // and create the other. It is destructed even if this fails, and must therefore remain
            // destructible.
            ok = JexRoomMemberAssign(&other, &v.begin[1]) != nullptr;
            if (ok) {
              EXPECT_TRUE(other.hasContact);
              EXPECT_STREQ(JexStringGetCStr(&other.id), "p1@example.test");
            }
            JexRoomMemberDestruct(&other);
          }
        }
        JexVectorRoomMemberDestruct(&v);
      }
    }
    JexRoomMemberDestruct(&member);
    return ok;
  });
}

}  // namespace
