/*
 * Tests the room settings record: its defaults, the clearance of each user, updates driven by a
 * change mask, passwords stored as derived keys, and media profiles per user. The fixture builds a
 * fresh props_ on fa_ for each test, destructs it afterwards and then expects an empty report from
 * fa_. Whatever else a test builds on fa_ it must therefore destruct itself. The libraries start
 * in the order OS, security, signaling and stop in reverse.
 */
#include "jex/signaling/jexroomproperties.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "jex/os/jexos.h"
#include "jex/security/jexsecurity.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_gen.h"
#include "tests/common/failingallocator.h"

namespace roomproperties_test {

namespace {

// Wraps the characters by pointer and length. The callers pass literals and do not destruct the
// result.
JexString Text(const char* s) {
  JexString x;
  JexStringWrapCStrLen(&x, s, strlen(s), nullptr);
  return x;
}

class RoomPropertiesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexOsInitialize());
    ASSERT_TRUE(JexSecurityInitialize());
    ASSERT_TRUE(JexSignalingInitialize());
  }
  static void TearDownTestSuite() {
    JexSignalingUninitialize();
    JexSecurityUninitialize();
    JexOsUninitialize();
  }
  void SetUp() override { ASSERT_NE(JexRoomPropertiesConstructDefault(&props_, fa_.Get()), nullptr); }
  void TearDown() override {
    // Destruct comes before the report is read, because props_ still holds memory from fa_ until
    // then.
    JexRoomPropertiesDestruct(&props_);
    EXPECT_EQ(fa_.Problems(), "");
  }
  JexTestFailingAllocator fa_;
  JexRoomProperties props_;
};

TEST_F(RoomPropertiesTest, ConstructorsUndoOnFailure) {
  JexString alice = Text("alice@example.test");
  JexRoomPropertiesSetClearance(&props_, &alice, JEX_ROOMCLEARANCE_OWNER);
  ASSERT_TRUE(JexRoomParticipantProfilesSetChat(&props_.participantProfiles, &alice, 0));
  ASSERT_NE(JexStringAssignCStr(&props_.name, "Weekly"), nullptr);
  ASSERT_NE(JexStringAssignCStr(&props_.schedule.byDay, "MO,WE"), nullptr);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexRoomProperties p;
    if (!JexRoomPropertiesConstructDefault(&p, a)) return false;
    JexRoomPropertiesDestruct(&p);
    return true;
  });
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    // The copy builds with the source's allocator: a source made with a.
    JexRoomProperties source;
    if (!JexRoomPropertiesConstructDefault(&source, a)) return false;
    JexRoomPropertiesSetClearance(&source, &alice, JEX_ROOMCLEARANCE_OWNER);
    // Setting a clearance reports nothing: its effects tell whether it ran out of memory.
    if (JexRoomPropertiesGetClearance(&source, &alice) != JEX_ROOMCLEARANCE_OWNER ||
        !JexRoomPropertiesHasChange(&source, JEX_ROOMPROPERTIES_MEMBERS) ||
        !JexRoomParticipantProfilesSetChat(&source.participantProfiles, &alice, 0) ||
        !JexStringAssignCStr(&source.name, "Weekly") || !JexStringAssignCStr(&source.schedule.byDay, "MO")) {
      // The source was constructed before one of its settings failed, so this path has to destruct
      // it before reporting failure.
      JexRoomPropertiesDestruct(&source);
      return false;
    }
    JexRoomProperties copy;
    // Only a copy that was really built is destructed, while the source is destructed in both
    // cases. The result of the run is that of the copy constructor.
    bool ok = JexRoomPropertiesConstructCopy(&copy, &source) != nullptr;
    if (ok) {
      EXPECT_STREQ(JexStringGetCStr(&copy.name), "Weekly");
      EXPECT_EQ(JexRoomPropertiesGetClearance(&copy, &alice), JEX_ROOMCLEARANCE_OWNER);
      // The copy takes over the change marks as well as the values.
      EXPECT_TRUE(JexRoomPropertiesHasChange(&copy, JEX_ROOMPROPERTIES_MEMBERS));
      JexRoomPropertiesDestruct(&copy);
    }
    JexRoomPropertiesDestruct(&source);
    return ok;
  });
}

TEST_F(RoomPropertiesTest, NewRecordDefaults) {
  // These numbers start at 2, not 0, so a record that is merely zeroed is not a default record.
  EXPECT_EQ(props_.getMemberList, 2);
  EXPECT_EQ(props_.presenceBroadcast, 2);
  EXPECT_STREQ(JexRoomTypeGetName(props_.type), "DEFAULT");
  EXPECT_TRUE(JexBitSetIsEmpty(&props_.changeMask));
  // The member table has two buckets before any member is added.
  EXPECT_EQ(props_.members.buckets.end - props_.members.buckets.begin, 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(props_.participantProfiles.defaultProfile.sources[i], 2);
  EXPECT_EQ(props_.participantProfiles.defaultProfile.chat, 2);
  // Kinds 1 to 4 each select a secret. The values just outside that range, 0 and 5, give null.
  for (int kind = 1; kind <= 4; ++kind) EXPECT_NE(JexRoomPropertiesGetSecret(&props_, kind), nullptr);
  EXPECT_EQ(JexRoomPropertiesGetSecret(&props_, 0), nullptr);
  EXPECT_EQ(JexRoomPropertiesGetSecret(&props_, 5), nullptr);
}

TEST_F(RoomPropertiesTest, Clearances) {
  JexString bob = Text("bob");
  // A user who was never added reads as NONMEMBER, so absence and that clearance look the same to
  // the caller.
  EXPECT_EQ(JexRoomPropertiesGetClearance(&props_, &bob), JEX_ROOMCLEARANCE_NONMEMBER);
  // Setting the clearance that an unknown user has anyway is no change and must not mark MEMBERS.
  JexRoomPropertiesSetClearance(&props_, &bob, JEX_ROOMCLEARANCE_NONMEMBER);
  EXPECT_FALSE(JexRoomPropertiesHasChange(&props_, JEX_ROOMPROPERTIES_MEMBERS));
  JexRoomPropertiesSetClearance(&props_, &bob, JEX_ROOMCLEARANCE_MEMBER);
  // The value returns to where it started, but the mark stays: it records that something was
  // changed, not that the result differs.
  JexRoomPropertiesSetClearance(&props_, &bob, JEX_ROOMCLEARANCE_NONMEMBER);
  EXPECT_EQ(JexRoomPropertiesGetClearance(&props_, &bob), JEX_ROOMCLEARANCE_NONMEMBER);
  EXPECT_TRUE(JexRoomPropertiesHasChange(&props_, JEX_ROOMPROPERTIES_MEMBERS));

  const char* users[] = {"u1", "u2", "u3", "u4", "u5"};
  const JexRoomClearance roles[] = {JEX_ROOMCLEARANCE_OWNER, JEX_ROOMCLEARANCE_MEMBER,
                                    JEX_ROOMCLEARANCE_OUTCAST, JEX_ROOMCLEARANCE_MEMBER,
                                    JEX_ROOMCLEARANCE_ADMIN};
  for (int i = 0; i < 5; ++i) {
    JexString u = Text(users[i]);
    JexRoomPropertiesSetClearance(&props_, &u, roles[i]);
  }
  JexString u2 = Text("u2");
  // After the loop u2 and u4 are both MEMBER. This call replaces the role of u2 instead of adding
  // a second one, so the lookup by MEMBER below finds u4 alone.
  JexRoomPropertiesSetClearance(&props_, &u2, JEX_ROOMCLEARANCE_MODERATOR);
  JexVector<JexString> members;
  JexVectorStringConstructDefault(&members, fa_.Get());
  JexRoomPropertiesGetMembersByRole(&props_, JEX_ROOMCLEARANCE_MEMBER, &members);
  ASSERT_EQ(JexVectorGetSize(&members), 1u);
  EXPECT_STREQ(JexStringGetCStr(&members.begin[0]), "u4");
  JexVectorStringDestruct(&members);
  // Clearance names are the full constant names, while room types give the short word, such as
  // "TESTCALL".
  EXPECT_STREQ(JexRoomClearanceGetName(JEX_ROOMCLEARANCE_MODERATOR), "JEX_ROOMCLEARANCE_MODERATOR");
}

// Letter case is ignored but the whole word must match: "TESTCALLS" has one letter too many and
// "TEST" is only a prefix, so both are refused.
TEST_F(RoomPropertiesTest, RoomTypesMatchWithoutCase) {
  struct Case {
    const char* text;
    bool ok;
    JexRoomType type;
  } cases[] = {{"TESTCALL", true, JEX_ROOMTYPE_TESTCALL}, {"testcall", true, JEX_ROOMTYPE_TESTCALL},
               {"Legacy", true, JEX_ROOMTYPE_LEGACY},     {"TESTCALLS", false, JEX_ROOMTYPE_DEFAULT},
               {"TEST", false, JEX_ROOMTYPE_DEFAULT},     {"", false, JEX_ROOMTYPE_DEFAULT}};
  for (const Case& c : cases) {
    // Set anew for each case, so that a type matched by an earlier case cannot show up in a
    // refused one.
    JexRoomType t = JEX_ROOMTYPE_DEFAULT;
    EXPECT_EQ(JexRoomTypeFromString(c.text, &t), c.ok) << c.text;
    EXPECT_EQ(t, c.type) << c.text;
  }
  EXPECT_STREQ(JexRoomTypeGetName(JEX_ROOMTYPE_TESTCALL), "TESTCALL");
}

TEST_F(RoomPropertiesTest, UpdateCopiesOnlyTheMarkedFields) {
  JexRoomProperties change;
  ASSERT_NE(JexRoomPropertiesConstructDefault(&change, fa_.Get()), nullptr);
  JexStringAssignCStr(&change.name, "New name");
  JexStringAssignCStr(&change.description, "not marked");
  JexStringAssignCStr(&change.version, "7");
  change.isPublic = true;
  // Four fields of the change are set but only the name is marked, so the description and the
  // public flag must not reach props_.
  JexBitSetInsert(&change.changeMask, JEX_ROOMPROPERTIES_NAME);
  JexRoomPropertiesUpdate(&props_, &change);
  EXPECT_STREQ(JexStringGetCStr(&props_.name), "New name");
  // The version arrives although no mark was set for it.
  EXPECT_STREQ(JexStringGetCStr(&props_.version), "7");
  EXPECT_STREQ(JexStringGetCStr(&props_.description), "");
  EXPECT_FALSE(props_.isPublic);
  // The target also takes over the mark of the copied field, so it can itself serve as a change
  // for another record.
  EXPECT_TRUE(JexRoomPropertiesHasChange(&props_, JEX_ROOMPROPERTIES_NAME));
  EXPECT_FALSE(JexRoomPropertiesHasChange(&props_, JEX_ROOMPROPERTIES_PUBLIC));

  JexStringAssignCStr(&change.id, "room-1");
  JexStringAssignCStr(&change.webLink, "https://example.test/r/1");
  // The ID mark brings the web link along with the id. The link has no mark of its own here.
  JexBitSetInsert(&change.changeMask, JEX_ROOMPROPERTIES_ID);
  JexRoomPropertiesUpdate(&props_, &change);
  EXPECT_STREQ(JexStringGetCStr(&props_.id), "room-1");
  EXPECT_STREQ(JexStringGetCStr(&props_.webLink), "https://example.test/r/1");
  JexRoomPropertiesDestruct(&change);
}

TEST_F(RoomPropertiesTest, PasswordsAreKeptOnlyAsDerivedKeys) {
  JexString password = Text("correct horse");
  // One call marks both PASSWORD and ROOMSECRET, so code that looks for either mark sees the
  // change.
  ASSERT_TRUE(JexRoomPropertiesSetPassword(&props_, &password));
  EXPECT_TRUE(JexRoomPropertiesHasChange(&props_, JEX_ROOMPROPERTIES_PASSWORD));
  EXPECT_TRUE(JexRoomPropertiesHasChange(&props_, JEX_ROOMPROPERTIES_ROOMSECRET));
  EXPECT_TRUE(props_.roomSecret.hasDerivedKey);
  // Searches the raw bytes of the record for the 13 characters of the password. The bytes inside
  // the record must not contain it in the clear.
  EXPECT_EQ(memmem(&props_, sizeof props_, "correct horse", 13), nullptr);

  // Indexed by secret kind: kind 2 belongs to MEMBERSECRET, and slot 0 is a filler because no
  // secret has kind 0.
  const int bits[] = {0, JEX_ROOMPROPERTIES_ROOMSECRET, JEX_ROOMPROPERTIES_MEMBERSECRET,
                      JEX_ROOMPROPERTIES_MODERATORSECRET, JEX_ROOMPROPERTIES_ADMINISTRATORSECRET};
  // Starts at 2 because the mark of the room secret was already checked after the password call
  // above.
  for (int kind = 2; kind <= 4; ++kind) {
    ASSERT_TRUE(JexRoomPropertiesSetSecretPassword(&props_, &password, kind));
    EXPECT_TRUE(JexRoomPropertiesHasChange(&props_, bits[kind]));
  }
  EXPECT_FALSE(JexRoomPropertiesSetSecretPassword(&props_, &password, 5));

  // The change carries the key to another record.
  JexRoomProperties room;
  ASSERT_NE(JexRoomPropertiesConstructDefault(&room, fa_.Get()), nullptr);
  // ROOMSECRET is marked in props_, so the update copies the 32 key bytes and the flag that says a
  // key is present.
  JexRoomPropertiesUpdate(&room, &props_);
  EXPECT_EQ(memcmp(room.roomSecret.derivedKey, props_.roomSecret.derivedKey, 32), 0);
  EXPECT_TRUE(room.roomSecret.hasDerivedKey);

  // Clear wipes the keys and keeps what the form does not carry.
  JexStringAssignCStr(&room.id, "room-9");
  room.hasModeratorPin = true;
  room.isLoggingPaused = true;
  JexRoomPropertiesClear(&room);
  const uint8_t zero[32] = {0};
  EXPECT_EQ(memcmp(room.roomSecret.derivedKey, zero, 32), 0);
  EXPECT_STREQ(JexStringGetCStr(&room.id), "room-9");
  EXPECT_TRUE(room.hasModeratorPin);
  EXPECT_TRUE(room.isLoggingPaused);
  // The marks are dropped too, even though the id and the two flags above survive.
  EXPECT_TRUE(JexBitSetIsEmpty(&room.changeMask));
  JexRoomPropertiesDestruct(&room);
}

TEST_F(RoomPropertiesTest, ProfilesKeepChatOfKnownUsers) {
  JexRoomParticipantProfiles* p = &props_.participantProfiles;
  JexString carol = Text("carol");
  JexString dave = Text("dave");
  ASSERT_TRUE(JexRoomParticipantProfilesSetChat(p, &carol, 0));
  const int32_t sources[6] = {0, 1, 0, 1, 2, 2};
  // Carol already has chat 0, and a whole profile with chat 1 must not overwrite it. Dave has no
  // entry yet, so the next call gives him chat 1. The query for chat 0 below therefore finds only
  // carol.
  ASSERT_TRUE(JexRoomParticipantProfilesSetProfile(p, &carol, sources, 1));
  ASSERT_TRUE(JexRoomParticipantProfilesSetProfile(p, &dave, sources, 1));
  // Source indexes run from 0 to 5, matching the six values of a profile. Index 4 is changed for
  // dave from 2 to 0, and index 6 is refused.
  ASSERT_TRUE(JexRoomParticipantProfilesSetSource(p, &dave, 4, 0));
  EXPECT_FALSE(JexRoomParticipantProfilesSetSource(p, &dave, 6, 0));

  JexVector<JexString> users;
  JexVectorStringConstructDefault(&users, fa_.Get());
  ASSERT_TRUE(JexRoomParticipantProfilesGetUsersWithChat(p, 0, &users));
  ASSERT_EQ(JexVectorGetSize(&users), 1u);
  EXPECT_STREQ(JexStringGetCStr(&users.begin[0]), "carol");
  // Emptied before it is used again, so that the size checked below counts the second query alone.
  JexVectorStringClear(&users);
  // Carol still has 2 at index 4 from the shared array, so only dave matches 0.
  ASSERT_TRUE(JexRoomParticipantProfilesGetUsersWithSource(p, 4, 0, &users));
  ASSERT_EQ(JexVectorGetSize(&users), 1u);
  EXPECT_STREQ(JexStringGetCStr(&users.begin[0]), "dave");
  JexVectorStringDestruct(&users);

  // An empty vector written out by hand: the allocator first, then three null pointers.
  JexVector<JexParticipantProfileEntry> entries{fa_.Get(), nullptr, nullptr, nullptr};
  ASSERT_TRUE(JexRoomParticipantProfilesGetEntries(p, &entries));
  // Several calls for the same user change one entry, so two users give two entries.
  EXPECT_EQ(JexVectorGetSize(&entries), 2u);
  JexVectorParticipantProfileEntryDestruct(&entries);
}

TEST_F(RoomPropertiesTest, ClearanceCredentialHoldsAPin) {
  JexString pin = Text("4711");
  JexClearanceCredential c;
  ASSERT_NE(JexClearanceCredentialConstruct(&c, &pin, fa_.Get()), nullptr);
  EXPECT_TRUE(JexClearanceCredentialHasPin(&c));
  EXPECT_STREQ(JexStringGetCStr(JexClearanceCredentialGetPin(&c)), "4711");
  JexClearanceCredentialDestruct(&c);
  // c may be constructed again because it was destructed just before. With no pin given, the
  // getter returns an empty string and not null, so callers can read it without a check.
  ASSERT_NE(JexClearanceCredentialConstruct(&c, nullptr, fa_.Get()), nullptr);
  EXPECT_STREQ(JexStringGetCStr(JexClearanceCredentialGetPin(&c)), "");
  JexClearanceCredentialDestruct(&c);
}

}  // namespace

}  // namespace roomproperties_test
