// The user's roster and contact listener.
#include "jex/zelkaclient/user/zelkauserroster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"

namespace zelkauserroster_test {

namespace {

// What the listener heard, in order.
std::vector<std::string> heard;

// The three callbacks add one tagged line each to the same list, so a single comparison shows
// which callback a contact reached, with which status and in what order.
void OnSelf(JexSharedVoidPtr*, const ZelkaContact* c) {
  heard.push_back(std::string("self ") + ZelkaContactGetidNative(c) + " " +
                  ZelkaContactGetpresenceStatusNative(c));
}
void OnContact(JexSharedVoidPtr*, const ZelkaContact* c) {
  heard.push_back(std::string("contact ") + ZelkaContactGetidNative(c) + " " +
                  ZelkaContactGetpresenceStatusNative(c));
}
void OnRemoved(JexSharedVoidPtr*, const JexString* uri) {
  heard.push_back(std::string("removed ") + ZelkaUserOnRemoveRosterContactGeturiCStr(uri));
}

class ZelkaUserRosterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list is a global that outlives the fixture; without this, lines from an earlier test
    // would show up in the next comparison.
    heard.clear();
    ASSERT_NE(ZelkaUserRosterConstruct(&roster_, JexMemoryGetAllocator()), nullptr);
    ZelkaUserRosterSetListener(&roster_, &OnSelf, &OnContact, &OnRemoved);
  }
  void TearDown() override { ZelkaUserRosterDestruct(&roster_); }
  void Update(const char* id, const char* status) {
    ZelkaContact* c = ZelkaContactConstructDefaultNative();
    ZelkaContactSetidNative(c, id);
    ZelkaContactSetpresenceStatusNative(c, status);
    EXPECT_TRUE(ZelkaUserRosterOnContactUpdated(&roster_, nullptr, "me@example.test", c));
    ZelkaContactDestructNative(c);
  }
  void Remove(const char* id) {
    JexString s;
    JexStringConstructCStr(&s, id, JexMemoryGetAllocator());
    ZelkaUserRosterOnContactRemoved(&roster_, nullptr, &s);
    JexStringDestruct(&s);
  }
  // The self argument is the id to leave out of the copy; a null one leaves nothing out.
  std::vector<std::string> Current(const char* self = "me@example.test") {
    JexVector<ZelkaContact> out;
    ZelkaUserContactVectorConstruct(&out, JexMemoryGetAllocator());
    EXPECT_TRUE(ZelkaUserRosterCopy(&roster_, self, &out));
    std::vector<std::string> ids;
    for (const ZelkaContact* c = out.begin; c != out.end; ++c)
      ids.push_back(std::string(JexStringGetCStr(&c->id)) + " " + JexStringGetCStr(&c->presenceStatus));
    ZelkaUserContactVectorDestruct(&out);
    return ids;
  }
  ZelkaUserRoster roster_;
};

using Lines = std::vector<std::string>;

TEST_F(ZelkaUserRosterTest, UpdatesAddReplaceAndGoToTheRightCallback) {
  Update("bob@example.test", "away");
  Update("alice@example.test", "here");
  Update("me@example.test", "busy");
  // A known contact's update replaces the entry: its presence is current.
  Update("bob@example.test", "back");
  EXPECT_EQ(heard, (Lines{"contact bob@example.test away", "contact alice@example.test here",
                          "self me@example.test busy", "contact bob@example.test back"}));
  // The user itself is never listed; the rest in order of their ids.
  EXPECT_EQ(Current(), (Lines{"alice@example.test here", "bob@example.test back"}));
  // The user's own update is stored like the others and filtered only on copying, so without a
  // self id it appears here.
  EXPECT_EQ(Current(nullptr), (Lines{"alice@example.test here", "bob@example.test back",
                                     "me@example.test busy"}));
}

TEST_F(ZelkaUserRosterTest, RemovalsLeaveTheRestAndAreRelayed) {
  Update("a@x", "");
  Update("b@x", "");
  Update("c@x", "");
  // Drops the three "contact" lines of the updates, so only the removals are compared.
  heard.clear();
  Remove("b@x");
  // An id the roster does not hold is still relayed and leaves the entries alone.
  Remove("nobody@x");
  EXPECT_EQ(heard, (Lines{"removed b@x", "removed nobody@x"}));
  EXPECT_EQ(Current(), (Lines{"a@x ", "c@x "}));
}

TEST_F(ZelkaUserRosterTest, UnregisteredListenerHearsNothing) {
  // Null callbacks must be skipped while the roster keeps working: Update still expects success,
  // and the removal still empties the list.
  ZelkaUserRosterSetListener(&roster_, nullptr, nullptr, nullptr);
  Update("a@x", "");
  Remove("a@x");
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(Current().empty());
}

TEST(ZelkaUserPresenceTest, StatesOutsideOneToFiveAreZero) {
  // Covers both edges: 1 and 5 pass unchanged, while 0 and 6 just outside become 0.
  const int32_t in[] = {-1, 0, 1, 3, 5, 6, 7};
  const int32_t out[] = {0, 0, 1, 3, 5, 0, 0};
  for (size_t i = 0; i < sizeof in / sizeof in[0]; ++i)
    EXPECT_EQ(ZelkaUserPresenceState(in[i]), out[i]) << in[i];
}

}  // namespace

}  // namespace zelkauserroster_test
