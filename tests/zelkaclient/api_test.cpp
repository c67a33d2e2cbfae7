// Handle blocks, private records of API objects, callback text accessors,
// element arrays and application-allocated vectors.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ZelkaClient.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"

namespace {

// The API boundary's error lines (its category registers on first use).
const JexTestLogCaptureOptions kApiErrors = {
    .filter = "error@ZelkaApi",
    .category = "ZelkaApi",
    .description = "Application calls at the API boundary"};

// A small API object: its private record starts with the common head and
// owns one string member.
struct TestObjectImpl {
  ZelkaApiObject head;
  JexString name;
};

// Atomic because in the racing test either thread may drop the last reference and so run the
// destructor.
std::atomic<int> g_destroyed{0};

// Runs once per fully constructed object, when its last strong reference goes. The tests read the
// counter to tell when that happened.
void TestObjectImplDestruct(TestObjectImpl* impl) {
  JexStringDestruct(&impl->name);
  g_destroyed.fetch_add(1);
}

JexSharedVoidPtr* TestObjectConstruct(JexSharedVoidPtr* handle, const char* name,
                                      JexAllocator* allocator) {
  // The lambda fills the record in. Returning false makes the construction fail with null, and the
  // destructor above is then not run.
  return zelkaapi::ObjectConstruct<TestObjectImpl, &TestObjectImplDestruct>(
      handle, allocator, [&](TestObjectImpl* impl, JexSharedVoidPtr* self) {
        ZelkaApiObjectStoreSelf_(&impl->head, self);
        if (JexStringConstructCStr(&impl->name, name, allocator) == nullptr) return false;
        // Set only once the name exists, so a record whose name could not be built never counts as
        // constructed.
        impl->head.constructed = 1;
        return true;
      });
}

// The block behind a handle: an id's slot, or the block itself.
const JexSharedVoidPtr* BlockOf(const JexSharedVoidPtr* handle) {
  return ZelkaApiHandleBlock_(handle, "test");
}

TestObjectImpl* ImplOf(const JexSharedVoidPtr* handle) {
  // The handle must be non-null and hold an object; an empty block has none to return.
  return static_cast<TestObjectImpl*>(BlockOf(handle)->object);
}

TEST(ZelkaApiHandleTest, CopyOutlivesTheFirstHandle) {
  g_destroyed = 0;
  JexSharedVoidPtr* first = zelkaapi::ConstructExport([](JexSharedVoidPtr* h) {
    return TestObjectConstruct(h, "object", JexMemoryGetAllocator());
  });
  ASSERT_NE(first, nullptr);
  JexSharedVoidPtr* second = ZelkaApiHandleConstructCopy_(first, "test");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  // Both handles are separate blocks on one reference count: 2 now, 1 after the first is
  // destructed, and the object goes with the second.
  EXPECT_EQ(BlockOf(first)->refCount->useCount, 2);
  ZelkaApiHandleDestruct_(first, "test");
  EXPECT_EQ(g_destroyed.load(), 0);
  EXPECT_STREQ(JexStringGetCStr(&ImplOf(second)->name), "object");
  ZelkaApiHandleDestruct_(second, "test");
  EXPECT_EQ(g_destroyed.load(), 1);
}

TEST(ZelkaApiHandleTest, UserDataIsSharedByEveryHandleOfTheObject) {
  JexSharedVoidPtr* a = zelkaapi::ConstructExport(
      [](JexSharedVoidPtr* h) { return TestObjectConstruct(h, "x", JexMemoryGetAllocator()); });
  JexSharedVoidPtr* b = ZelkaApiHandleConstructCopy_(a, "test");
  int marker = 0;
  EXPECT_EQ(ZelkaApiHandleGetUserData_(a, "test"), nullptr);
  // Set through one handle and read through the other, which works only if the pointer is kept
  // with the object and not with the handle.
  EXPECT_TRUE(ZelkaApiHandleSetUserData_(b, &marker, "test"));
  EXPECT_EQ(ZelkaApiHandleGetUserData_(a, "test"), &marker);
  ZelkaApiHandleDestruct_(a, "test");
  ZelkaApiHandleDestruct_(b, "test");
}

TEST(ZelkaApiHandleTest, FailedConstructionUndoesEverything) {
  // The body answers false for a run in which construction failed and true once it succeeded,
  // having checked the destructor count in either case.
  JexTestForEachAllocationFailure([](JexAllocator* allocator) {
    g_destroyed = 0;
    JexSharedVoidPtr handle;
    // The long name makes the string allocate memory of its own, so a failure can also strike
    // after the record exists but before it is complete.
    if (TestObjectConstruct(&handle, "a name long enough to allocate", allocator) == nullptr) {
      // Members of an unconstructed record are never destructed.
      EXPECT_EQ(g_destroyed.load(), 0);
      return false;
    }
    // The handle here is a local block, not an exported one, so it is destructed directly as a
    // shared pointer.
    JexSharedVoidPtrDestruct(&handle);
    EXPECT_EQ(g_destroyed.load(), 1);
    return true;
  });
}

TEST(ZelkaApiHandleTest, EventsAfterTheLastHandleAreDropped) {
  JexSharedVoidPtr* h = zelkaapi::ConstructExport(
      [](JexSharedVoidPtr* b) { return TestObjectConstruct(b, "x", JexMemoryGetAllocator()); });
  // A lower layer keeps a weak reference, as a callback relay does.
  JexWeakVoidPtr weak;
  JexWeakVoidPtrConstructCopy(&weak, &ImplOf(h)->head.weakSelf);
  ZelkaApiObject probe;
  // A plain struct copy that takes no reference of its own: probe borrows the one in weak, so only
  // weak is destructed at the end.
  probe.weakSelf = weak;
  JexSharedVoidPtr strong;
  ASSERT_TRUE(ZelkaApiObjectPromote_(&probe, &strong));
  EXPECT_EQ(strong.object, BlockOf(h)->object);
  // The promoted reference has to go first. While it lives, destructing the handle would not end
  // the object, and the promotion below would still succeed.
  JexSharedVoidPtrDestruct(&strong);
  ZelkaApiHandleDestruct_(h, "test");
  // A failed promotion leaves strong empty, so there is nothing to destruct after it.
  EXPECT_FALSE(ZelkaApiObjectPromote_(&probe, &strong));
  EXPECT_EQ(strong.refCount, nullptr);
  JexWeakVoidPtrDestruct(&weak);
}

// One thread promotes and reads while the other destructs the only handle. Each promotion must
// either give a whole object, whose name is still readable, or fail. Fifty rounds vary where the
// destruct falls among the promotions.
TEST(ZelkaApiHandleTest, PromotionRacingTheLastDestructNeverSeesADeadObject) {
  for (int round = 0; round < 50; ++round) {
    JexSharedVoidPtr* h = zelkaapi::ConstructExport([](JexSharedVoidPtr* b) {
      return TestObjectConstruct(b, "racing", JexMemoryGetAllocator());
    });
    ZelkaApiObject probe;
    // Here the probe takes a weak reference of its own, while h still keeps the object alive to
    // copy from; it is given back at the end of the round.
    JexWeakVoidPtrConstructCopy(&probe.weakSelf, &ImplOf(h)->head.weakSelf);
    std::thread events([&] {
      for (int i = 0; i < 200; ++i) {
        JexSharedVoidPtr strong;
        // Once the object is gone no later promotion can succeed, so the first failure ends the
        // loop. If the destruct comes late, all 200 may succeed.
        if (!ZelkaApiObjectPromote_(&probe, &strong)) break;
        EXPECT_STREQ(JexStringGetCStr(&ImplOf(&strong)->name), "racing");
        JexSharedVoidPtrDestruct(&strong);
      }
    });
    // Deliberately before the join, so that it overlaps with the loop above.
    ZelkaApiHandleDestruct_(h, "test");
    // The thread uses probe by reference, so it must have ended before the weak reference is
    // destructed.
    events.join();
    JexWeakVoidPtrDestruct(&probe.weakSelf);
  }
}

TEST(ZelkaApiHandleTest, EmptyAndNullHandles) {
  // Builds a valid block that holds no object. Copying it gives another empty handle and not null,
  // which is kept for a null source.
  JexSharedVoidPtr* empty = ZelkaApiHandleAllocate_();
  JexSharedVoidPtrConstructDefault(empty);
  JexSharedVoidPtr* copy = ZelkaApiHandleConstructCopy_(empty, "test");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(BlockOf(copy)->refCount, nullptr);
  ZelkaApiHandleDestruct_(copy, "test");
  // A block the library lends is never the application's to destruct.
  ZelkaApiHandleDestruct_(empty, "test");
  // The destruct call above leaves this block in place, so it still has to be returned here, by
  // the counterpart of the call that allocated it.
  ZelkaApiHandleFree_(empty);
  EXPECT_EQ(ZelkaApiHandleConstructCopy_(nullptr, "test"), nullptr);
  ZelkaApiHandleDestruct_(nullptr, "test");
  EXPECT_EQ(ZelkaApiHandleGetUserData_(nullptr, "test"), nullptr);
  EXPECT_FALSE(ZelkaApiHandleSetUserData_(nullptr, nullptr, "test"));
}

int g_roomsDeleted = 0;
void DeleteRoom(void* object, JexAllocator* allocator) {
  // The size must equal the 16 bytes the test allocates for the room object.
  JexAllocatorDeallocate(allocator, object, 16);
  ++g_roomsDeleted;
}

TEST(ZelkaApiHandleTest, RoomHandlesOwnTheirHolderTokens) {
  JexTestFailingAllocator fa;
  g_roomsDeleted = 0;
  JexTokenSharedPtr room;
  // Ownership passes to the shared pointer built next, which gives the object back through
  // DeleteRoom when the last holder goes.
  void* object = JexAllocatorAllocate(fa, 16);
  ASSERT_NE(JexTokenSharedPtrConstruct(&room, object, fa, &DeleteRoom), nullptr);
  JexTokenSharedPtr* copy = ZelkaApiRoomHandleConstructCopy_(&room, "test");
  ASSERT_NE(copy, nullptr);
  // Both handles share the room but hold different tokens, so making a copy needs an allocation
  // and can fail.
  EXPECT_NE(copy->token, room.token);
  fa.FailAt(1);  // no token for a second copy: null, the source untouched
  EXPECT_EQ(ZelkaApiRoomHandleConstructCopy_(&room, "test"), nullptr);
  // Still 2, for room and copy: the failed attempt left no holder behind.
  EXPECT_EQ(room.refCount->useCount, 2);
  JexTokenSharedPtrDestruct(&room);
  EXPECT_EQ(g_roomsDeleted, 0);
  ZelkaApiRoomHandleDestruct_(copy, "test");
  EXPECT_EQ(g_roomsDeleted, 1);
  // Asked last, when both handles and the room object have been given back.
  EXPECT_EQ(fa.Problems(), "");
}

// ---------------------------------------------------------------------------
// Callback text accessors.

TEST(ZelkaApiTextTest, AccessorsReturnTheStringsText) {
  JexString version, file, empty;
  JexStringConstructCStr(&version, "25.1.0", JexMemoryGetAllocator());
  JexStringConstructCStr(&file, "/tmp/setup.bin", JexMemoryGetAllocator());
  JexStringConstructDefault(&empty, JexMemoryGetAllocator());
  // Two parameters of one callback read independently.
  EXPECT_EQ(ZelkaApplicationDownloadCompletedCallbackGetversionCStr(&version), version.text);
  EXPECT_STREQ(ZelkaApplicationDownloadCompletedCallbackGetdownloadedFileCStr(&file),
               "/tmp/setup.bin");
  // An empty string and a null parameter both read as "", so a callback can use the result without
  // a null check.
  const char* e = ZelkaConnectorOnErrorGetapiNameCStr(&empty);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e, "");
  EXPECT_STREQ(ZelkaUserOnRemoveRosterContactGeturiCStr(nullptr), "");
  EXPECT_STREQ(ZelkaApiTextResult_(nullptr), "");
  // Compares pointers, not text: the accessor lends the string's own buffer, so the result is
  // valid only while the string lives unchanged.
  EXPECT_EQ(ZelkaApiTextResult_(&file), file.text);
  JexStringDestruct(&version);
  JexStringDestruct(&file);
}

// ---------------------------------------------------------------------------
// Element arrays and application-allocated vectors.

struct StringOps {
  using Type = JexString;
  static constexpr bool kPlain = false;
  // Copy constructs a new element, whereas Assign replaces the value of one already constructed.
  // Both report a failed allocation as false.
  static bool Copy(JexString* to, const JexString* from) {
    return JexStringConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexString* to, const JexString* from) {
    return JexStringAssign(to, from) != nullptr;
  }
  static void Destruct(JexString* x) { JexStringDestruct(x); }
};

// Copying an element takes one more strong reference to its object, and destructing it gives that
// reference back.
struct HandleOps {
  using Type = JexSharedVoidPtr;
  static constexpr bool kPlain = false;
  static bool Copy(JexSharedVoidPtr* to, const JexSharedVoidPtr* from) {
    return JexSharedVoidPtrConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexSharedVoidPtr* to, const JexSharedVoidPtr* from) {
    return JexSharedVoidPtrAssign(to, from) != nullptr;
  }
  static void Destruct(JexSharedVoidPtr* x) { JexSharedVoidPtrDestruct(x); }
};

TEST(ZelkaApiArrayTest, TextVectorsAppendInBatchesAndHandOutTexts) {
  JexVector<JexString>* v = zelkaapi::VectorAllocate<StringOps>();
  ASSERT_NE(v, nullptr);
  // Starts at a value other than 0, so the check below proves that the call wrote the count.
  JexSizeT count = 9;
  void** array = zelkaapi::GetElementArray(v, &count, "test");
  EXPECT_EQ(count, 0u);
  ZelkaApiFreeElementArray_(array, 0, "test");
  const char* first[] = {"alice", "bob"};
  const char* second[] = {"carol"};
  zelkaapi::AppendTexts<StringOps>(v, first, 2, "test");
  zelkaapi::AppendTexts<StringOps>(v, second, 1, "test");
  // A count of 0 is valid and adds nothing, so the total stays at 2 + 1 = 3.
  zelkaapi::AppendTexts<StringOps>(v, second, 0, "test");
  zelkaapi::AppendTexts<StringOps>(v, second, -1, "test");  // refused
  array = zelkaapi::GetElementArray(v, &count, "test");
  ASSERT_EQ(count, 3u);
  // For a vector of strings the entries are the C texts themselves and not JexString pointers.
  EXPECT_STREQ((const char*)array[0], "alice");
  EXPECT_STREQ((const char*)array[1], "bob");
  EXPECT_STREQ((const char*)array[2], "carol");
  // Frees the array but not the vector, which is deallocated separately on the next line.
  ZelkaApiFreeElementArray_(array, (int32_t)count, "test");
  zelkaapi::VectorDeallocate<StringOps>(v, "test");
  zelkaapi::VectorDeallocate<StringOps>(nullptr, "test");
}

TEST(ZelkaApiArrayTest, HandleVectorsHoldStrongReferences) {
  g_destroyed = 0;
  JexSharedVoidPtr* h = zelkaapi::ConstructExport([](JexSharedVoidPtr* b) {
    return TestObjectConstruct(b, "member", JexMemoryGetAllocator());
  });
  JexVector<JexSharedVoidPtr>* v = zelkaapi::VectorAllocate<HandleOps>();
  // The same handle twice gives two elements with a reference each, so the object survives the
  // destruct of h below.
  const JexSharedVoidPtr* items[] = {h, h};
  zelkaapi::AppendElements<HandleOps>(v, items, 2, "test");
  ZelkaApiHandleDestruct_(h, "test");
  EXPECT_EQ(g_destroyed.load(), 0);
  JexSizeT count = 0;
  void** array = zelkaapi::GetElementArray(v, &count, "test");
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(array[0], (void*)v->begin);  // entries are the handle blocks in the vector
  // An entry works as a handle in its own right, even though h has already been destructed.
  EXPECT_STREQ(JexStringGetCStr(&ImplOf((JexSharedVoidPtr*)array[1])->name), "member");
  ZelkaApiFreeElementArray_(array, 2, "test");
  // Gives back both references, and the destructor still runs only once.
  zelkaapi::VectorDeallocate<HandleOps>(v, "test");
  EXPECT_EQ(g_destroyed.load(), 1);
}

TEST(ZelkaApiArrayTest, FreeTakesTheCountAsACheckAndAlwaysFreesTheWholeArray) {
  // A wrong count (negative, smaller, larger) is logged and the array freed
  // with its own size: nothing leaks (the leak check of the sanitizer build
  // and the failing allocator's size check would see it) and nothing is
  // freed twice.
  JexVector<JexString>* v = zelkaapi::VectorAllocate<StringOps>();
  const char* texts[] = {"a", "b", "c"};
  zelkaapi::AppendTexts<StringOps>(v, texts, 3, "test");
  // Five wrong counts and then the right one. Each pass takes a new array from the same vector, so
  // one free has no effect on the next.
  for (int32_t count : {-1, INT32_MIN, 0, 2, 4, 3}) {
    // Made anew in each pass so that it holds the messages of that pass alone.
    JexTestLogCapture log(kApiErrors);
    JexSizeT n = 0;
    void** array = zelkaapi::GetElementArray(v, &n, "test");
    ASSERT_EQ(n, 3u);
    ASSERT_NE(array, nullptr);
    ZelkaApiFreeElementArray_(array, count, "test");
    if (count == 3) {
      EXPECT_EQ(log.Messages(), std::vector<std::string>{}) << count;
    } else {
      // With count 2, for example, the line reads "test: count 2 for an array of 3 entries; freed
      // whole".
      EXPECT_EQ(log.Messages(),
                std::vector<std::string>{"test: count " + std::to_string(count) +
                                         " for an array of 3 entries; freed whole"});
    }
  }
  {
    // A null array (the result for an empty vector) with count 0 is valid;
    // with a negative or positive count it is logged and nothing happens.
    JexTestLogCapture log(kApiErrors);
    ZelkaApiFreeElementArray_(nullptr, 0, "test");
    EXPECT_TRUE(log.Messages().empty());
    ZelkaApiFreeElementArray_(nullptr, -2, "test");
    ZelkaApiFreeElementArray_(nullptr, 2, "test");
    // The sign is checked first: -2 logs only the negative count although the array is null as
    // well, and 2 gets as far as the null check.
    EXPECT_EQ(log.Messages(),
              (std::vector<std::string>{"test: negative count -2", "test: the array is null"}));
  }
  zelkaapi::VectorDeallocate<StringOps>(v, "test");
}

TEST(ZelkaApiArrayTest, NegativeCountsAreRefusedBeforeAnythingChanges) {
  JexVector<JexString>* v = zelkaapi::VectorAllocate<StringOps>();
  const char* texts[] = {"a"};
  zelkaapi::AppendTexts<StringOps>(v, texts, 1, "test");
  // Starts after the valid append, so only the refused one can show up in it.
  JexTestLogCapture log(kApiErrors);
  zelkaapi::AppendTexts<StringOps>(v, texts, -1, "test");
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"test: negative count -1"});
  EXPECT_EQ(JexVectorGetSize(v), 1u);
  zelkaapi::VectorDeallocate<StringOps>(v, "test");
  JexVector<int32_t>* values = zelkaapi::VectorAllocate<JexPlainElementOps<int32_t>>();
  const int32_t items[] = {1};
  // The most negative value has no positive counterpart in 32 bits, so it must be refused before
  // any arithmetic on the count.
  zelkaapi::AppendValues(values, items, INT32_MIN, "test");
  EXPECT_EQ(JexVectorGetSize(values), 0u);
  EXPECT_EQ(values->begin, nullptr);  // nothing was allocated
  zelkaapi::VectorDeallocate<JexPlainElementOps<int32_t>>(values, "test");
}

TEST(ZelkaApiArrayTest, EnumerationVectorsAppendValues) {
  JexVector<int32_t>* v = zelkaapi::VectorAllocate<JexPlainElementOps<int32_t>>();
  const int32_t values[] = {3, 1, 2};
  zelkaapi::AppendValues(v, values, 3, "test");
  // Takes only the first value, 3, so the vector becomes 3, 1, 2, 3: four elements in the order
  // appended, duplicates kept.
  zelkaapi::AppendValues(v, values, 1, "test");
  ASSERT_EQ(JexVectorGetSize(v), 4u);
  EXPECT_EQ(v->begin[3], 3);
  zelkaapi::VectorDeallocate<JexPlainElementOps<int32_t>>(v, "test");
}

}  // namespace
