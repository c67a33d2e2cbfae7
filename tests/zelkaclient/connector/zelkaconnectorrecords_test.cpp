// Records built from all their fields (chat message, room information)
// under the failing allocator, deep copies that outlive their source, and
// the room information vector's reserve, clear and destruct.
#include <gtest/gtest.h>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/signaling/jexcontact.h"
#include "jex/zelkaclient/connector/zelkaconnectorrecords.h"
#include "tests/common/failingallocator.h"

namespace {

// True means m is built and the caller must destruct it; on false there is nothing to destruct.
// The null user name is accepted and becomes an empty text.
bool BuildMessage(ZelkaChatMessage* m, JexAllocator* a) {
  return ZelkaChatMessageConstruct(m, "u1", nullptr, 1, 42, "hello", 2, 1700, a) != nullptr;
}

// A room with two owners and one chat message.
bool BuildRoom(ZelkaRoomInfo* r, JexAllocator* a) {
  // Constructed before anything that can fail, so that the destruct at the end of the function can
  // run on every path.
  JexVector<JexString> owners;
  JexVectorStringConstructDefault(&owners, a);
  JexString text;
  bool ok = true;
  for (const char* owner : {"alice", "bob"}) {
    // text exists only when this succeeds, so a failure leaves the loop before its destruct.
    ok = ok && JexStringConstructCStr(&text, owner, a) != nullptr;
    if (!ok) break;
    // The result is kept until text has been destructed, which is due whether or not the push
    // worked. A failed push of "alice" then stops the next round, because ok short-circuits the
    // construction of "bob".
    ok = JexVectorStringPushBack(&owners, &text);
    JexStringDestruct(&text);
  }
  ZelkaChatMessage m;
  bool message = ok && BuildMessage(&m, a);
  // A one-message list viewing m (read only by the construction).
  JexVector<ZelkaChatMessage> one = {};
  // This vector is never destructed: its only element is the local m, which is released separately
  // below.
  one.allocator = a;
  one.begin = message ? &m : nullptr;
  // End and capacity end both lie one past m, so the list has size 1 and no spare room.
  one.end = one.capacityEnd = message ? &m + 1 : nullptr;
  // Skipped when the owners or the message failed, since r must not be built from half-made parts.
  // The null after the owners is the user list, which comes out empty.
  ok = message && ZelkaRoomInfoConstruct(r, "r1", "Board", nullptr, "en", "1234", 3, true, false,
                                         true, false, false, 50, 2, &owners, nullptr, &one, 99,
                                         a) != nullptr;
  // The sources go on success and failure alike; the room has to live on without them.
  if (message) ZelkaChatMessageDestruct(&m);
  JexVectorStringDestruct(&owners);
  return ok;
}

TEST(ZelkaConnectorRecords, ChatMessageFromItsFields) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    ZelkaChatMessage m;
    if (!BuildMessage(&m, a)) return false;
    EXPECT_STREQ(m.userId.text, "u1");
    EXPECT_STREQ(m.userName.text, "");
    EXPECT_STREQ(m.body.text, "hello");
    EXPECT_EQ(m.id, 42u);
    EXPECT_EQ(m.timestamp, 1700);
    ZelkaChatMessageDestruct(&m);
    return true;
  });
  ZelkaChatMessage m;
  // The refused call leaves m unconstructed, so no destruct follows.
  EXPECT_EQ(ZelkaChatMessageConstruct(&m, "u", "n", 0, 0, nullptr, 0, 0, nullptr), nullptr);
}

TEST(ZelkaConnectorRecords, RoomInfoFromItsFields) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    ZelkaRoomInfo r;
    if (!BuildRoom(&r, a)) return false;
    EXPECT_STREQ(r.name.text, "Board");
    EXPECT_STREQ(r.description.text, "");
    EXPECT_EQ(r.type, 3);
    EXPECT_TRUE(r.isPasswordProtected);
    EXPECT_EQ(JexVectorGetSize(&r.ownerList), 2u);
    EXPECT_EQ(JexVectorGetSize(&r.userList), 0u);
    EXPECT_EQ(JexVectorGetSize(&r.messageList), 1u);
    EXPECT_EQ(r.creationTime, 99);
    ZelkaRoomInfoDestruct(&r);
    return true;
  });
}

// A copy has its own texts and message: it outlives its source.
TEST(ZelkaConnectorRecords, RoomInfoCopyOutlivesItsSource) {
  JexTestFailingAllocator fa;
  ZelkaRoomInfo r, copy;
  ASSERT_TRUE(BuildRoom(&r, fa));
  ASSERT_NE(ZelkaRoomInfoConstructCopy(&copy, &r), nullptr);
  // The source goes before the checks, so a text or element that the copy merely shared would
  // already be released when they read it.
  ZelkaRoomInfoDestruct(&r);
  EXPECT_STREQ(copy.name.text, "Board");
  // An assertion that ends the test, because the next line indexes the second owner.
  ASSERT_EQ(JexVectorGetSize(&copy.ownerList), 2u);
  EXPECT_STREQ(copy.ownerList.begin[1].text, "bob");
  ASSERT_EQ(JexVectorGetSize(&copy.messageList), 1u);
  EXPECT_STREQ(copy.messageList.begin[0].body.text, "hello");
  ZelkaRoomInfoDestruct(&copy);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(ZelkaConnectorRecords, ContactWithAnId) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    ZelkaContact c;
    if (ZelkaContactConstructWithId(&c, "alice@tenant.test", a) == nullptr) return false;
    EXPECT_STREQ(c.id.text, "alice@tenant.test");
    EXPECT_STREQ(c.name.text, "");
    ZelkaContactDestruct(&c);
    return true;
  });
  ZelkaContact c;
  // An empty id is refused just as a null one is, even with a working allocator, and c stays
  // unconstructed both times.
  EXPECT_EQ(ZelkaContactConstructWithId(&c, "", JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(ZelkaContactConstructWithId(&c, nullptr, JexMemoryGetAllocator()), nullptr);
}

TEST(ZelkaConnectorRecords, ContactInfoCopy) {
  JexTestFailingAllocator fa;
  ZelkaContactInfo info, copy;
  ASSERT_NE(ZelkaContactInfoConstructDefault(&info, fa), nullptr);
  JexStringAssignCStr(&info.name, "Alice");
  info.presenceState = 3;
  // A negative time shows that the sign survives the copy.
  info.timestamp = -5;
  ASSERT_NE(ZelkaContactInfoConstructCopy(&copy, &info), nullptr);
  ZelkaContactInfoDestruct(&info);
  EXPECT_STREQ(copy.name.text, "Alice");
  EXPECT_EQ(copy.presenceState, 3);
  EXPECT_EQ(copy.timestamp, -5);
  ZelkaContactInfoDestruct(&copy);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(ZelkaConnectorRecords, DefaultRoomInfo) {
  JexTestFailingAllocator fa;
  ZelkaRoomInfo r;
  ASSERT_NE(ZelkaRoomInfoConstructDefault(&r, fa), nullptr);
  // The default type is 1, not zero like the creation time.
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.ownerList.begin, r.ownerList.end);
  EXPECT_EQ(r.messageList.begin, r.messageList.end);
  EXPECT_EQ(r.creationTime, 0);
  ZelkaRoomInfoDestruct(&r);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(ZelkaConnectorRecords, RoomInfoVectorReserveClearDestruct) {
  JexTestFailingAllocator fa;
  // Only the allocator is set: reserve has to cope with null begin, end and capacityEnd.
  JexVector<ZelkaRoomInfo> v = {};
  v.allocator = fa;
  ASSERT_TRUE(JexVectorZelkaRoomInfoReserve(&v, 2));
  ASSERT_EQ(v.capacityEnd - v.begin, 2);
  // The room is built straight into reserved storage, where no element exists yet. The end moves
  // only afterwards, so the vector never counts a room that failed to build.
  ASSERT_TRUE(BuildRoom(v.begin, fa));
  v.end = v.begin + 1;
  // Growing copies the element into new storage; a failure keeps the old.
  fa.FailAt(1);
  // Going from 2 to 8 needs new storage; with that allocation refused, the capacity must still
  // read 2.
  EXPECT_FALSE(JexVectorZelkaRoomInfoReserve(&v, 8));
  fa.NeverFail();
  EXPECT_EQ(v.capacityEnd - v.begin, 2);
  ASSERT_TRUE(JexVectorZelkaRoomInfoReserve(&v, 8));
  EXPECT_EQ(v.capacityEnd - v.begin, 8);
  // Reads through the nested owner list, so the whole room must have reached the new storage, not
  // just its outer fields.
  EXPECT_STREQ(v.begin[0].ownerList.begin[0].text, "alice");
  // A smaller capacity changes nothing.
  EXPECT_TRUE(JexVectorZelkaRoomInfoReserve(&v, 1));
  EXPECT_EQ(v.capacityEnd - v.begin, 8);
  // Clear takes the size from 1 to 0 but keeps the storage for 8 rooms, which the destruct then
  // gives back.
  JexVectorZelkaRoomInfoClear(&v);
  EXPECT_EQ(v.begin, v.end);
  EXPECT_EQ(v.capacityEnd - v.begin, 8);
  JexVectorZelkaRoomInfoDestruct(&v);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace

namespace connectorrecords_contact {

// A framework contact with two addresses, a group, a current presence and
// a published (framework 3) but unsubscribed sharing state.
struct FrameworkContact {
  JexContact c;
  // Everything here comes from the ordinary heap, so the allocation failures injected by the test
  // strike only the conversion, not its source.
  FrameworkContact(bool withPresence) {
    JexAllocator* heap = JexMemoryGetAllocator();
    JexString id;
    JexStringConstructCStr(&id, "ann@x", heap);
    // An ASSERT macro returns from its function and cannot be used in a constructor, so a failure
    // here is recorded and the building goes on.
    EXPECT_NE(JexContactConstruct(&c, &id, heap), nullptr);
    JexStringDestruct(&id);
    JexStringAssignCStr(&c.name, "Ann");
    JexStringAssignCStr(&c.photo, "photo");
    JexVector<JexString> types;
    JexVectorStringConstructDefault(&types, heap);
    JexVectorStringAddCStr(&types, "work", false);
    for (const char* mail : {"ann@work", "ann@home"}) {
      JexContactProperty p;
      JexContactPropertyConstruct(&p, mail, &types, heap);
      // The vector needs its own copy of the property, as p is destructed right after.
      JexVectorContactPropertyPushBack(&c.emails, &p);
      JexContactPropertyDestruct(&p);
    }
    JexVectorStringDestruct(&types);
    JexVectorStringAddCStr(&c.groups, "team", false);
    c.hasPublicationState = true;
    c.publicationState = 3;
    // The flag decides: with it false, the 2 stored below must be ignored and the result is 0.
    c.hasSubscriptionState = false;
    c.subscriptionState = 2;
    c.presence.state = 9;  // the stored presence, used without events
    if (withPresence) {
      JexString from;
      JexStringConstructCStr(&from, "ann@x/desk", heap);
      JexContactPresence here{4, {}};
      JexStringConstructCStr(&here.status, "here", heap);
      int64_t at = 1234;
      EXPECT_TRUE(JexContactAddPresenceEvent(&c, &from, &here, &at));
      JexStringDestruct(&here.status);
      JexStringDestruct(&from);
    }
  }
  ~FrameworkContact() { JexContactDestruct(&c); }
};

TEST(ZelkaConnectorRecords, ContactFromTheFrameworksContact) {
  // Built once outside the callback, so every run converts the same unchanged contact.
  FrameworkContact present(true);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    ZelkaContact x;
    if (ZelkaContactConstructFromJexContact(&x, &present.c, a) == nullptr) return false;
    EXPECT_STREQ(x.id.text, "ann@x");
    EXPECT_STREQ(x.name.text, "Ann");
    EXPECT_STREQ(x.photo.text, "photo");
    EXPECT_EQ(JexVectorGetSize(&x.emails), 2u);
    EXPECT_EQ(JexVectorGetSize(&x.groups), 1u);
    // The event's 4 wins over the stored 9.
    EXPECT_EQ(x.presenceState, 4);
    EXPECT_STREQ(x.presenceStatus.text, "here");
    EXPECT_EQ(x.publicationState, 4);   // framework 3: published
    EXPECT_EQ(x.subscriptionState, 0);  // none given
    EXPECT_EQ(x.timestamp, 1234u);
    ZelkaContactDestruct(&x);
    return true;
  });
  // Without presence events: the stored state (outside 0 to 5: 0) and the
  // largest signed 64-bit time.
  FrameworkContact absent(false);
  ZelkaContact x;
  ASSERT_NE(ZelkaContactConstructFromJexContact(&x, &absent.c, JexMemoryGetAllocator()), nullptr);
  // The stored 9 becomes 0; it is not clamped to 5.
  EXPECT_EQ(x.presenceState, 0);
  EXPECT_EQ(x.timestamp, (uint64_t)INT64_MAX);
  ZelkaContactDestruct(&x);
  // x was destructed above and serves as raw storage again; the refusal leaves nothing to
  // destruct.
  EXPECT_EQ(ZelkaContactConstructFromJexContact(&x, nullptr, JexMemoryGetAllocator()), nullptr);
}

}  // namespace connectorrecords_contact
