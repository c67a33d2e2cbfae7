/*
 * Exercises the signaling records: chat and camera control messages, search and history requests,
 * search services. Sweep tests hand a lambda to JexTestForEachAllocationFailure; it builds from
 * the allocator it is given, reports success, and must release whatever it did build on either
 * path. Tests outside a sweep that need an allocator use the fixture's fa_, which must show no
 * problems after each test, so their objects are destructed by hand before the body ends. The OS
 * layer starts before signaling and stops after it.
 */
#include "jex/signaling/jexchatmessage.h"

#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <thread>
#include <vector>

#include "jex/os/jexos.h"
#include "jex/os/jextime.h"
#include "jex/signaling/jexsearchrequest.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstringpair.h"
#include "tests/common/failingallocator.h"

namespace {

// The length comes from strlen, so s must be non-null and terminated. The result carries no
// allocator, and the tests never destruct it.
JexString Text(const char* s) {
  JexString x;
  JexStringWrapCStrLen(&x, s, strlen(s), nullptr);
  return x;
}

class ChatMessageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexOsInitialize());
    ASSERT_TRUE(JexSignalingInitialize());
  }
  static void TearDownTestSuite() {
    JexSignalingUninitialize();
    JexOsUninitialize();
  }
  // Runs after every test body, so an object left undestructed in fa_ is reported against the test
  // that made it.
  void TearDown() override { EXPECT_EQ(fa_.Problems(), ""); }
  JexTestFailingAllocator fa_;
};

TEST_F(ChatMessageTest, ConstructorsUndoOnFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexContact contact;
    JexString id = Text("sam@example.test");
    // Nothing has been built yet, so this early return has nothing to release.
    if (!JexContactConstruct(&contact, &id, a)) return false;
    JexSharedPtr m;
    // The time goes in by address because it is optional: 42 must come back unchanged, while a
    // null pointer elsewhere leaves the choice to the constructor.
    int64_t t = 42;
    bool ok = JexChatMessageSharedPtrConstruct(&m, "sam@example.test", true, "Sam", &contact, 0, "hello",
                                               JEX_CHATMESSAGE_CHAT, &t, a) != nullptr;
    if (ok) {
      EXPECT_STREQ(JexStringGetCStr(JexChatMessageGetBody(&m)), "hello");
      EXPECT_EQ(JexChatMessageGetTimestamp(&m), 42);
      EXPECT_TRUE(JexChatMessageIsFromSelf(&m));
      JexSharedPtrDestruct(&m);
    } else {
      // A failed constructor must leave the handle null, so that no caller releases a half-built
      // message.
      EXPECT_TRUE(JexSharedPtrIsNull(&m));
    }
    // The contact exists whether or not the message was built, so it is released on both paths.
    JexContactDestruct(&contact);
    return ok;
  });
}

TEST_F(ChatMessageTest, CameraControlMessagesCopyTheirCommands) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVector<JexCameraCommand> commands;
    JexVectorCameraCommandConstructDefault(&commands, a);
    JexCameraNudge nudge;
    if (JexCameraNudgeConstruct(&nudge, "pan", -2, a) == nullptr) {
      // The command vector is already constructed here and has to be released before this early
      // return.
      JexVectorCameraCommandDestruct(&commands);
      return false;
    }
    JexCameraCommand c;
    bool ok = JexCameraCommandConstructNudge(&c, &nudge, a) != nullptr;
    // The nudge goes away before the command is used; the steps value of -2 is later read from the
    // message, not from this object.
    JexCameraNudgeDestruct(&nudge);
    if (ok) {
      ok = JexVectorCameraCommandPushBack(&commands, &c);
      // The vector holds its own copy, so c is destructed whether or not the push succeeded, and
      // can then be constructed again below.
      JexCameraCommandDestruct(&c);
    }
    JexCameraActivatePreset preset{4};
    // If an earlier step failed, the && keeps the second command from being constructed. The else
    // branch covers that case and a failed construction alike; in neither is there a command in c
    // to destruct.
    if (ok && JexCameraCommandConstructActivatePreset(&c, &preset, a) != nullptr) {
      ok = JexVectorCameraCommandPushBack(&commands, &c);
      JexCameraCommandDestruct(&c);
    } else {
      ok = false;
    }
    JexString source = Text("camera-1");
    JexSharedPtr m;
    if (ok) {
      // The null sender name must end up as an empty string here. A chat message differs: it falls
      // back to the contact's handle or the sender id.
      ok = JexCameraControlMessageConstruct(&m, "sam@example.test", false, nullptr, &source,
                                            &commands, a) != nullptr;
      if (ok) {
        // The vector belongs to the message, so it may be read only until m is destructed. The
        // commands keep the order in which they were pushed.
        const JexVector<JexCameraCommand>* got = JexCameraControlMessageGetCommands(&m);
        EXPECT_EQ(JexVectorGetSize(got), 2u);
        EXPECT_EQ(got->begin[0].type, JEX_CAMERACOMMANDTYPE_Nudge);
        EXPECT_EQ(got->begin[0].nudge.steps, -2);
        EXPECT_EQ(got->begin[1].activatePreset.index, 4);
        EXPECT_STREQ(JexStringGetCStr(JexCameraControlMessageGetSource(&m)), "camera-1");
        const JexMessageSender* sender = JexCameraControlMessageGetSender(&m);
        EXPECT_TRUE(JexStringIsEmpty(&sender->senderName));
        EXPECT_EQ(sender->senderType, 0);
        JexSharedPtrDestruct(&m);
      } else {
        EXPECT_TRUE(JexSharedPtrIsNull(&m));
      }
    }
    JexVectorCameraCommandDestruct(&commands);
    return ok;
  });
}

TEST_F(ChatMessageTest, SenderNameFallsBack) {
  JexContact contact;
  JexString id = Text("lee@example.test");
  ASSERT_NE(JexContactConstruct(&contact, &id, fa_.Get()), nullptr);
  JexStringAssignCStr(&contact.handle, "Lee H.");
  struct Case {
    const char* senderName;
    const JexContact* contact;
    const char* expected;
  } cases[] = {{"Given", &contact, "Given"}, {"", &contact, "Lee H."}, {nullptr, nullptr, "lee@x"}};
  for (const Case& c : cases) {
    JexSharedPtr m;
    ASSERT_NE(JexChatMessageSharedPtrConstruct(&m, "lee@x", false, c.senderName, c.contact, 0, "b", 0,
                                               nullptr, fa_.Get()),
              nullptr);
    EXPECT_STREQ(JexStringGetCStr(JexChatMessageGetSenderName(&m)), c.expected);
    JexSharedPtrDestruct(&m);
  }
  JexContactDestruct(&contact);
}

TEST_F(ChatMessageTest, ServiceMessagesHaveNoSenderAndCarryTheTime) {
  // Read before construction, so that it is a lower bound for the time the message takes when none
  // is passed.
  int64_t before = JexTimeGetCurrentSystemTime();
  JexSharedPtr m;
  ASSERT_NE(JexChatMessageSharedPtrConstructService(&m, JEX_MESSAGESENDER_SYSTEM, "notice",
                                                    JEX_CHATMESSAGE_MEDIASTART, nullptr, fa_.Get()),
            nullptr);
  EXPECT_EQ(JexChatMessageGetSenderId(&m), nullptr);
  EXPECT_GE(JexChatMessageGetTimestamp(&m), before);
  // Shows that the time is in nanoseconds: a present-day value in milliseconds, about 1.7e12,
  // would fall far below 1.6e18. The cast comes first because the product does not fit an int.
  EXPECT_GT(JexChatMessageGetTimestamp(&m), (int64_t)1600000000 * 1000000000);
  EXPECT_EQ(JexChatMessageGetSenderType(&m), JEX_MESSAGESENDER_SYSTEM);
  EXPECT_EQ(JexChatMessageGetType(&m), JEX_CHATMESSAGE_MEDIASTART);
  // A new message has id 0 until one is set.
  EXPECT_EQ(JexChatMessageGetId(&m), 0u);
  JexChatMessageSetId(&m, 77);
  EXPECT_EQ(JexChatMessageGetId(&m), 77u);
  JexSharedPtrDestruct(&m);
}

TEST_F(ChatMessageTest, RequestIdsAreUniqueAcrossThreads) {
  // All four inner vectors exist before any thread starts, so the references the threads capture
  // stay valid.
  std::vector<std::vector<uint32_t>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& d : drawn)
    threads.emplace_back([&d] {
      // Each thread writes only to its own vector, so the sole state the threads share is the id
      // source under test.
      for (int i = 0; i < 2000; ++i) d.push_back(JexSearchNextRequestId());
    });
  // The vectors may be read only after all threads have been joined.
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (auto& d : drawn)
    for (uint32_t id : d) {
      EXPECT_NE(id, 0u);
      // insert reports false for an id already in the set, so one duplicate among the 8000 ids
      // fails the test. Zero is never a valid id.
      EXPECT_TRUE(all.insert(id).second);
    }
}

TEST_F(ChatMessageTest, SearchRequestsAndHistory) {
  JexVector<JexStringPair> fields;
  JexVectorStringPairConstructDefault(&fields, fa_.Get());
  JexStringPair pair;
  ASSERT_NE(JexStringPairConstructCStr(&pair, "first", "Ann", fa_.Get()), nullptr);
  ASSERT_TRUE(JexVectorStringPairPushBack(&fields, &pair));
  JexStringPairDestruct(&pair);
  JexString service = Text("search.example.test");
  JexSearchRequest a, b;
  ASSERT_NE(JexSearchRequestConstruct(&a, &service, &fields, 0, nullptr, nullptr, fa_.Get()), nullptr);
  // A copy keeps the request id of its source, whereas the separately constructed c below must get
  // a different one.
  ASSERT_NE(JexSearchRequestConstructCopy(&b, &a), nullptr);
  EXPECT_EQ(a.requestId, b.requestId);
  EXPECT_TRUE(b.hasService);
  EXPECT_EQ(JexVectorGetSize(&b.fields), 1u);
  JexSearchRequest c;
  ASSERT_NE(JexSearchRequestConstruct(&c, &service, nullptr, 1, nullptr, nullptr, fa_.Get()), nullptr);
  EXPECT_NE(c.requestId, a.requestId);
  JexSearchRequestDestruct(&c);
  JexSearchRequestDestruct(&b);
  JexSearchRequestDestruct(&a);
  JexVectorStringPairDestruct(&fields);

  JexAdvancedSearchRequest adv;
  // The caller's id 9 is kept, and a null service is recorded as hasService being false.
  ASSERT_NE(JexAdvancedSearchRequestConstruct(&adv, nullptr, 9, nullptr, nullptr, nullptr, 1, nullptr,
                                              nullptr, fa_.Get()),
            nullptr);
  EXPECT_FALSE(adv.hasService);
  EXPECT_EQ(adv.requestId, 9u);
  JexAdvancedSearchRequestDestruct(&adv);

  JexSharedPtr h;
  ASSERT_NE(JexHistoryRequestConstructById(&h, 1234, fa_.Get()), nullptr);
  JexHistoryRequestSetBefore(&h, 20);
  // The handle yields an untyped pointer, hence the cast; r is valid only until h is destructed.
  auto* r = static_cast<JexHistoryRequest*>(JexSharedPtrGet(&h));
  EXPECT_EQ(r->anchorKind, JEX_HISTORYANCHOR_ID);
  EXPECT_EQ(r->before, 20);
  EXPECT_EQ(JexHistoryRequestGetAfter(&h), 0);
  JexSharedPtrDestruct(&h);

  JexSharedPtr o;
  ASSERT_NE(JexMucHistoryOptionsConstruct(&o, fa_.Get()), nullptr);
  EXPECT_TRUE(JexMucHistoryOptionsSetSeconds(&o, 60));
  auto* opts = static_cast<JexMucHistoryOptions*>(JexSharedPtrGet(&o));
  // Setting the seconds marks bit 2 as given and leaves bit 0 clear, so an option that was set can
  // be told from one that was not.
  EXPECT_TRUE(JexBitSetContains(&opts->given, 2));
  EXPECT_FALSE(JexBitSetContains(&opts->given, 0));
  JexSharedPtrDestruct(&o);

  JexSharedPtr resp;
  ASSERT_NE(JexHistoryResponseConstruct(&resp, fa_.Get()), nullptr);
  JexSharedPtrDestruct(&resp);
}

// Each insert goes before the element at the given position. The order grows as "b", "bd", "abd",
// "abcd".
TEST_F(ChatMessageTest, ServicesInsertAtAPosition) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    // An empty vector is just an allocator and three null pointers, so the first insert position,
    // begin + 0, is null as well.
    JexVector<JexSearchService> v{a, nullptr, nullptr, nullptr};
    bool ok = true;
    const char* names[] = {"b", "d", "a", "c"};
    const int at[] = {0, 1, 0, 2};
    for (int i = 0; i < 4 && ok; ++i) {
      JexSearchService s;
      if (!JexSearchServiceConstruct(&s, i, names[i], a)) {
        ok = false;
        break;
      }
      JexSearchField f;
      ok = JexSearchFieldConstruct(&f, "jid", "Jabber Id", 3, a) != nullptr;
      if (ok) {
        ok = JexVectorSearchFieldPushBack(&s.fields, &f);
        JexSearchFieldDestruct(&f);
      }
      // The position is worked out from v.begin on each pass, because an insert may move the
      // elements.
      ok = ok && JexVectorSearchServiceInsert(&v, v.begin + at[i], &s) != nullptr;
      // Reached also when the field or the insert failed, since s itself was built by then.
      JexSearchServiceDestruct(&s);
    }
    if (ok) {
      std::string order;
      for (auto* s = v.begin; s != v.end; ++s) order += JexStringGetCStr(&s->address);
      EXPECT_EQ(order, "abcd");
      // Element 3 is "d"; its label shows that the nested field list was copied along with the
      // service, whose original is gone.
      EXPECT_STREQ(JexStringGetCStr(&v.begin[3].fields.begin[0].label), "Jabber Id");
    }
    JexVectorSearchServiceDestruct(&v);
    return ok;
  });
}

}  // namespace
