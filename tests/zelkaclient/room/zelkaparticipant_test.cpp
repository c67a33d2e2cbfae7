// The participant record on its own (no room): identity rules, the
// contact, the presentation flags, the lip-sync window and its rate limit.
// The relays, devices and statistics inside a room are in zelkaroom_test.
#include "common/heap.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"

#include <gtest/gtest.h>

#include <string>

#include "jex/client/jexremoteparticipant.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/signaling/jexcontact.h"

namespace {

// Copies the text out before the string is destructed. A null text counts as empty, since building
// a std::string from a null pointer is undefined. The check is an EXPECT because a fatal ASSERT
// can only be used in a function that returns void.
std::string Initials(const char* name) {
  JexString out;
  JexStringConstructDefault(&out, Heap());
  EXPECT_TRUE(ZelkaParticipantMakeInitials_(name, &out));
  std::string s = out.text != nullptr ? out.text : "";
  JexStringDestruct(&out);
  return s;
}

// The first character is taken even when it is a space, so " Bob" gives " B" and three spaces give
// one. A run of spaces counts as a single gap and the result stops at two characters: "Ann   Lee
// Moe" gives "AL", without the M.
TEST(ZelkaParticipantTest, InitialsTakeTheFirstCharacterAndTheOneAfterASpace) {
  const struct {
    const char* name;
    const char* initials;
  } cases[] = {
      {"Blue Room", "BR"},
      {"Alice", "A"},
      {"   ", " "},
      {"", ""},
      {"Ann   Lee Moe", "AL"},
      {" Bob", " B"},
      {"\xC3\x89mile \xC3\x98stergaard", "\xC3\x89\xC3\x98"},  // two-byte characters stay whole
      {"Trailing ", "T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Initials(c.name), c.initials);
  }
}

// Traced for "a_b_c@x@host": the last at sign cuts off "host" and leaves "a_b_c@x", then the last
// underscore in that becomes an at sign, giving "a_b@c@x".
TEST(ZelkaParticipantTest, TenantIdsBecomeLocalPartAtDomain) {
  const struct {
    const char* id;
    bool rewritten;
    const char* result;
  } cases[] = {
      {"alice_example.com@tenant.host", true, "alice@example.com"},
      {"a_b_c@x@host", true, "a_b@c@x"},  // the last at sign, the last underscore before it
      {"alice@tenant.host", false, ""},
      {"alice_example.com", false, ""},
      {"host@x_y", false, ""},  // the underscore must come before the at sign
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    JexString out;
    JexStringConstructDefault(&out, Heap());
    EXPECT_EQ(ZelkaParticipantRewriteTenantId_(c.id, &out), c.rewritten);
    // For a refused id only the false return is checked; what the output string then holds is left
    // open.
    if (c.rewritten) {
      EXPECT_STREQ(out.text, c.result);
    }
    JexStringDestruct(&out);
  }
}

// Times are in nanoseconds, with kMs as one millisecond. The window is not centred on the average:
// at 400 ms it ends at the average itself, and at 1000 ms it lies wholly below it, from 500 to 650
// ms.
TEST(ZelkaParticipantTest, TheSyncWindowFollowsTheAverageAudioDelay) {
  constexpr int64_t kMs = 1000000;
  const struct {
    int64_t average, minimum, maximum;
  } cases[] = {
      {0, 0, 75 * kMs},
      {100 * kMs, 0, 150 * kMs},
      {400 * kMs, 250 * kMs, 400 * kMs},
      {1000 * kMs, 500 * kMs, 650 * kMs},
  };
  for (const auto& c : cases) {
    // No row expects -1, so a bound left unwritten fails the comparison.
    int64_t low = -1, high = -1;
    ZelkaParticipantSyncWindow_(c.average, &low, &high);
    EXPECT_EQ(low, c.minimum) << c.average;
    EXPECT_EQ(high, c.maximum) << c.average;
  }
}

// A framework participant with a contact; the participant over it has no
// room.
class ZelkaParticipantOwnTest : public ::testing::Test {
 protected:
  // The id, name and contact are destructed before the participant over them is made, so the texts
  // checked later must be held by the framework participant itself. An ASSERT failing here leaves
  // only this helper, not the calling test, so TearDown must cope with handles that were not
  // filled.
  void Make(bool withContact) {
    JexString id, name;
    JexStringConstructCStr(&id, "carol_example.com@tenant", Heap());
    JexStringConstructCStr(&name, "Carol Jones", Heap());
    JexContact contact;
    JexContactConstruct(&contact, &id, Heap());
    // Differs from the participant's own name, "Carol Jones", so a test can tell which of the two
    // was read.
    JexStringAssignCStr(&contact.name, "Carol J.");
    ASSERT_NE(JexRemoteParticipantConstruct(&engine_, 1, &id, &name, nullptr,
                                            withContact ? &contact : nullptr, false, nullptr,
                                            nullptr, nullptr, Heap()),
              nullptr);
    JexContactDestruct(&contact);
    JexStringDestruct(&name);
    JexStringDestruct(&id);
    ASSERT_NE(ZelkaParticipantConstructFromRoom_(&participant_, &engine_, nullptr, Heap()), nullptr);
  }
  // The participant is released before the framework participant it was built over. A null
  // refCount marks a handle with nothing to release.
  void TearDown() override {
    if (participant_.refCount != nullptr) JexSharedVoidPtrDestruct(&participant_);
    if (engine_.refCount != nullptr) JexSharedPtrDestruct(&engine_);
    JexTimeTestClockStop();
  }
  JexSharedPtr engine_{};
  JexSharedVoidPtr participant_{};
};

TEST_F(ZelkaParticipantOwnTest, WithoutARoomTheIdStaysAndTheOwnerIsNone) {
  Make(false);
  EXPECT_STREQ(ZelkaParticipantGetId(&participant_), "carol_example.com@tenant");
  EXPECT_STREQ(ZelkaParticipantGetUserId(&participant_), "carol_example.com@tenant");
  EXPECT_STREQ(ZelkaParticipantGetInitials_(&participant_), "CJ");
  EXPECT_EQ(ZelkaParticipantGetTrust(&participant_), 1);
  JexSharedVoidPtr room;
  EXPECT_EQ(ZelkaParticipantGetRoom_(&participant_, &room), nullptr);
  EXPECT_EQ(room.object, nullptr);
  EXPECT_EQ(ZelkaParticipantGetTimerManager_(&participant_), nullptr);
  ZelkaParticipantStats stats;
  ZelkaParticipantStatsConstructDefault(&stats, Heap());
  ASSERT_TRUE(ZelkaParticipantGetStats(&participant_, &stats));
  EXPECT_STREQ(stats.id.text, "carol_example.com@tenant");
  EXPECT_STREQ(stats.userId.text, "carol_example.com@tenant");
  EXPECT_STREQ(stats.scipId.text, "");
  EXPECT_NE(stats.name.text, nullptr);
  EXPECT_EQ(JexVectorGetSize(&stats.remoteCameraStats), 0u);
  ZelkaParticipantStatsDestruct(&stats);
  // The relays have nowhere to go.
  EXPECT_FALSE(ZelkaParticipantReportInCallEvent_(&participant_, false, false, "x"));
  // These two return nothing to compare. The check is that they come back at all with no room
  // behind the participant.
  ZelkaParticipantUpdateDynamicSources_(&participant_);
  ZelkaParticipantRecomputeResources_(&participant_);
  // No endpoint: the contact request cannot be queued.
  EXPECT_FALSE(ZelkaParticipantGetContactAsync(
      &participant_, [](const JexSharedVoidPtr*, const ZelkaContact*, bool) {}));
}

TEST_F(ZelkaParticipantOwnTest, TheContactIsCopiedOnlyWhenThereIsOne) {
  for (bool withContact : {true, false}) {
    SCOPED_TRACE(withContact);
    Make(withContact);
    ZelkaContact contact;
    ZelkaContactConstructDefault(&contact, Heap());
    ZelkaContact* got = ZelkaParticipantGetContact(&participant_, &contact);
    if (withContact) {
      ASSERT_EQ(got, &contact);
      EXPECT_STREQ(contact.id.text, "carol_example.com@tenant");
      EXPECT_STREQ(contact.name.text, "Carol J.");
    } else {
      EXPECT_EQ(got, nullptr);
    }
    ZelkaContactDestruct(&contact);
    // Make runs again in the next round, so this round's objects are released by hand. GoogleTest
    // calls TearDown once more at the end, and the emptied handles make it skip both destructs
    // then.
    TearDown();
    engine_ = {};
    participant_ = {};
  }
}

TEST_F(ZelkaParticipantOwnTest, ThePresentationFlagsAreTheFrameworks) {
  Make(false);
  EXPECT_TRUE(ZelkaParticipantIsReportable_(&participant_));
  EXPECT_TRUE(ZelkaParticipantIsDrawable_(&participant_));
  // The flags are changed on the framework object after the participant was built, which shows
  // that the participant reads them on each call and keeps no copy.
  auto* engine = static_cast<JexRemoteParticipant*>(JexSharedPtrGet(&engine_));
  engine->announced = false;
  engine->renderable = false;
  EXPECT_FALSE(ZelkaParticipantIsReportable_(&participant_));
  EXPECT_FALSE(ZelkaParticipantIsDrawable_(&participant_));
}

TEST_F(ZelkaParticipantOwnTest, SourcesAreSynchronisedAtMostOnceEveryThreeSeconds) {
  Make(false);
  // The clock starts at 100 s, in nanoseconds. A second call 2999999999 ns later is one short of
  // three seconds and leaves the stored time alone. One nanosecond more makes exactly three
  // seconds, which is enough, and the stored time moves to 103 s.
  JexTimeTestClockStart(100000000000);
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(&participant_);
  ZelkaParticipantSyncSources_(&participant_);
  EXPECT_EQ(p->lastSyncTime.load(), 100000000000);
  JexTimeTestClockAdvance(2999999999);
  ZelkaParticipantSyncSources_(&participant_);
  EXPECT_EQ(p->lastSyncTime.load(), 100000000000);
  JexTimeTestClockAdvance(1);
  ZelkaParticipantSyncSources_(&participant_);
  EXPECT_EQ(p->lastSyncTime.load(), 103000000000);
}

}  // namespace
