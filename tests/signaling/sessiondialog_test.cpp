// Small signalling records: participant attributes, name/value pairs,
// token pairs and login credentials.
#include "jex/signaling/jexsignalingrecords.h"

#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/signaling/jexlogincredentials.h"

namespace {

// One side has hidden and the other has recording, so the merged record must hold both, while
// selectable stays absent.
TEST(SessionDialogRecords, ParticipantAttributesMergeOnlyWhatIsPresent) {
  JexParticipantAttributes a, b;
  JexParticipantAttributesConstruct(&a);
  JexParticipantAttributesConstruct(&b);
  EXPECT_TRUE(JexParticipantAttributesIsEmpty(&a));
  a.hidden = 1;
  a.hiddenPresent = 1;
  b.recording = 1;
  b.recordingPresent = 1;
  b.hidden = 0;  // not present: must not override
  JexParticipantAttributesMerge(&a, &b);
  EXPECT_EQ(a.recording, 1);
  EXPECT_EQ(a.recordingPresent, 1);
  EXPECT_EQ(a.hidden, 1);
  EXPECT_EQ(a.hiddenPresent, 1);
  EXPECT_EQ(a.selectablePresent, 0);
  JexParticipantAttributes c;
  JexParticipantAttributesConstructCopy(&c, &a);
  // Works on the copy c, so a keeps its marks.
  JexParticipantAttributesClear(&c);
  EXPECT_TRUE(JexParticipantAttributesIsEmpty(&c));
  EXPECT_EQ(c.recording, 1);  // values stay
}

TEST(SessionDialogRecords, NameValuesAndTheirLookup) {
  JexVector<JexNameValue> pairs;
  JexNameValue storage[2];
  ASSERT_NE(JexNameValueConstruct(&storage[0], "ZelkaTechnology", "2.0", JexMemoryGetAllocator()),
            nullptr);
  ASSERT_NE(JexNameValueConstruct(&storage[1], "ZelkaTechnology", "3.0", JexMemoryGetAllocator()),
            nullptr);
  // The vector is laid by hand over a stack array, with begin, end and capacityEnd describing two
  // full slots and no allocator. It serves for lookups only: it must not grow or be destructed,
  // and the pairs are released one by one from storage.
  pairs.allocator = nullptr;
  pairs.begin = storage;
  pairs.end = storage + 2;
  pairs.capacityEnd = storage + 2;
  EXPECT_TRUE(JexVectorNameValueHasValue(&pairs, "ZelkaTechnology", "2.0"));
  EXPECT_FALSE(JexVectorNameValueHasValue(&pairs, "ZelkaTechnology", "3.0"));  // the first decides
  EXPECT_FALSE(JexVectorNameValueHasValue(&pairs, "Other", "2.0"));
  JexNameValue copy;
  ASSERT_NE(JexNameValueConstructCopy(&copy, &storage[1]), nullptr);
  EXPECT_STREQ(JexStringGetCStr(JexNameValueGetValue(&copy)), "3.0");
  EXPECT_EQ(JexNameValueGetValue(nullptr), nullptr);
  JexNameValueDestruct(&copy);
  // A null allocator marks a pair that has been destructed.
  EXPECT_EQ(copy.allocator, nullptr);
  JexNameValueDestruct(&storage[1]);
  JexNameValueDestruct(&storage[0]);
}

// JexTokenPairSet both stores the strings and marks them present, so the getters return null
// before the call and the texts after it.
TEST(SessionDialogRecords, TokenPairsAreAbsentUntilSet) {
  JexTokenPair p;
  ASSERT_NE(JexTokenPairConstruct(&p, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(JexTokenPairGetAccessToken(&p), nullptr);
  EXPECT_EQ(JexTokenPairGetRefreshToken(&p), nullptr);
  ASSERT_TRUE(JexTokenPairSet(&p, "a", "r"));
  EXPECT_STREQ(JexStringGetCStr(JexTokenPairGetAccessToken(&p)), "a");
  EXPECT_STREQ(JexStringGetCStr(JexTokenPairGetRefreshToken(&p)), "r");
  JexTokenPairDestruct(&p);
}

TEST(SessionDialogRecords, LoginTypeNames) {
  EXPECT_STREQ(JexLoginTypeGetName(JEX_LOGINTYPE_Guest), "Guest");
  EXPECT_STREQ(JexLoginTypeGetName(JEX_LOGINTYPE_JWTToken), "JWTToken");
  // A number without a name of its own has to give "Unknown" and not a null pointer, so callers
  // can print the result directly.
  EXPECT_STREQ(JexLoginTypeGetName((JexLoginType)11), "Unknown");
  JexLoginCredentials c;
  ASSERT_NE(JexLoginCredentialsConstructDefault(&c, JexMemoryGetAllocator()), nullptr);
  // Default credentials start with the guest type, read back here through its name.
  EXPECT_STREQ(JexLoginTypeGetName(c.type), "Guest");
  JexLoginCredentialsDestruct(&c);
}

// Each lambda returns false when a step runs out of memory and true after a complete run. In both
// cases it must already have released what it built.
TEST(SessionDialogRecords, ConstructorsUndoOnAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexNameValue p;
    if (JexNameValueConstruct(&p, "n", "v", a) == nullptr) return false;
    JexNameValueDestruct(&p);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexTokenPair p;
    if (JexTokenPairConstruct(&p, a) == nullptr) return false;
    // Setting can fail although construction succeeded, so the pair is destructed before the
    // result is returned.
    bool ok = JexTokenPairSet(&p, "access", "refresh");
    JexTokenPairDestruct(&p);
    return ok;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexLoginCredentials c, d;
    if (JexLoginCredentialsConstruct(&c, "user", "secret", JEX_LOGINTYPE_Password, "ep", a) ==
        nullptr)
      return false;
    // If the copy fails, d holds nothing to release, while c is complete and is destructed either
    // way.
    bool ok = JexLoginCredentialsConstructCopy(&d, &c) != nullptr;
    if (ok) JexLoginCredentialsDestruct(&d);
    JexLoginCredentialsDestruct(&c);
    return ok;
  });
}

}  // namespace
