// The templates every generated export is written in: handles resolved
// before the call (a destructed id refused with its refusal value), the
// object found behind the first handle, null arguments refused in order,
// every text conversion of a call built before any is tested, and the
// enumeration values checked before the conversions; constructors, and
// callbacks gathered into a record.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/exports/zelkaexportcall.h"
#include "tests/common/lentblocks.h"

namespace zelkaexportcall_test {

struct Object {
  int value;
};
void DeleteObject(void* object, JexAllocator* allocator) {
  JexAllocatorDeallocate(allocator, object, sizeof(Object));
}

// An id of the handle table for a new object holding value.
JexSharedVoidPtr* NewId(int value) {
  JexAllocator* heap = JexMemoryGetAllocator();
  auto* object = static_cast<Object*>(JexAllocatorAllocate(heap, sizeof(Object)));
  object->value = value;
  JexSharedVoidPtr reference;
  JexTestLent lentReference_{&reference};  // handed to exports as a callback would
  EXPECT_NE(JexSharedVoidPtrConstruct(&reference, object, heap, &DeleteObject), nullptr);
  return ZelkaApiHandleHandOut_(&reference, "test");
}

int ValueOf(const JexSharedVoidPtr* block) {
  return block != nullptr && block->object != nullptr ? static_cast<Object*>(block->object)->value
                                                      : -1;
}

std::vector<std::string> g_calls;

int Sum(const JexSharedVoidPtr* a, int b, const JexSharedVoidPtr* c) {
  g_calls.push_back("Sum");
  return ValueOf(a) + b + ValueOf(c);
}

Object* Find(const JexSharedVoidPtr* handle, const char*) {
  return handle != nullptr && handle->object != nullptr ? static_cast<Object*>(handle->object)
                                                        : nullptr;
}
bool Accept(const JexSharedVoidPtr* handle, const char* api) { return Find(handle, api) != nullptr; }

const char* Name(Object* object, const char* text) {
  g_calls.push_back("Name");
  return object->value == 0 ? nullptr : text;
}

// A conversion that records its building and refuses a null text.
std::vector<std::string> g_built;
struct Conversion {
  Conversion(const char* text, const char*, const char* what) : ok(text != nullptr) {
    g_built.push_back(what);
    value = ok ? text : "";
  }
  Conversion(const Conversion&) = delete;
  bool ok;
  std::string value;
};
bool Join(const JexSharedVoidPtr* handle, int32_t role, const std::string* a,
          const std::string* b) {
  g_calls.push_back("Join " + std::to_string(ValueOf(handle)) + " " + std::to_string(role) + " " +
                    *a + *b);
  return true;
}

constexpr char kRefused[] = "refused";

class ZelkaExportCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_built.clear();
  }
};

TEST_F(ZelkaExportCallTest, EveryHandleIsResolvedBeforeTheCallAndADestructedOneIsRefused) {
  JexSharedVoidPtr* a = NewId(10);
  JexSharedVoidPtr* c = NewId(100);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(c, nullptr);
  const JexSharedVoidPtr* ca = a;
  const JexSharedVoidPtr* cc = c;
  EXPECT_EQ((zelkaapi::Forward<int, -1, Sum>("test", ca, 1, cc)), 111);
  // A block lent for a call and a null handle are taken; the same block
  // once its lend ended, and a made-up value, are refused unread.
  const JexSharedVoidPtr* lent = ZelkaApiHandleBlock_(a, "test");
  {
    JexTestLent lend{lent};
    EXPECT_EQ((zelkaapi::Forward<int, -1, Sum>("test", lent, 2, (const JexSharedVoidPtr*)nullptr)),
              11);
  }
  EXPECT_EQ((zelkaapi::Forward<int, -1, Sum>("test", lent, 2, (const JexSharedVoidPtr*)nullptr)),
            -1);
  EXPECT_EQ((zelkaapi::Forward<int, -1, Sum>("test", (const JexSharedVoidPtr*)(uintptr_t)0x1000, 2,
                                             (const JexSharedVoidPtr*)nullptr)),
            -1);
  ZelkaApiHandleDestruct_(c, "test");
  EXPECT_EQ((zelkaapi::Forward<int, -1, Sum>("test", ca, 1, cc)), -1);
  EXPECT_EQ(g_calls.size(), 2u);
  ZelkaApiHandleDestruct_(a, "test");
}

TEST_F(ZelkaExportCallTest, TheObjectTakesTheHandlesPlaceAndANullArgumentIsRefusedAfterIt) {
  JexSharedVoidPtr* id = NewId(5);
  const JexSharedVoidPtr* handle = id;
  struct Case {
    const JexSharedVoidPtr* handle;
    const char* text;
    const char* expected;
    size_t calls;
  } cases[] = {
      {handle, "x", "x", 1},            // found, called
      {nullptr, "x", "refused", 0},     // no object
      {handle, nullptr, "refused", 0},  // the text is refused
  };
  for (const Case& c : cases) {
    g_calls.clear();
    const char* got = zelkaapi::ForwardObject<const char*, kRefused, Find, Name>(
        "test", c.handle, zelkaapi::Given{c.text, "text"});
    EXPECT_STREQ(got, c.expected);
    EXPECT_EQ(g_calls.size(), c.calls);
  }
  ZelkaApiHandleDestruct_(id, "test");
}

TEST_F(ZelkaExportCallTest, ATextResultAnswersEmptyForNullButTheRefusalStaysAsItIs) {
  JexSharedVoidPtr* zero = NewId(0);
  const JexSharedVoidPtr* handle = zero;
  EXPECT_STREQ((zelkaapi::ForwardObject<const char*, nullptr, Find, Name, zelkaapi::TextResult>(
                   "test", handle, "x")),
               "");
  EXPECT_EQ((zelkaapi::ForwardObject<const char*, nullptr, Find, Name, zelkaapi::TextResult>(
                "test", (const JexSharedVoidPtr*)nullptr, "x")),
            nullptr);
  ZelkaApiHandleDestruct_(zero, "test");
}

TEST_F(ZelkaExportCallTest, EveryConversionIsBuiltBeforeAnyIsTestedAndEnumerationsComeFirst) {
  JexSharedVoidPtr* id = NewId(3);
  const JexSharedVoidPtr* handle = id;
  using Text = zelkaapi::Converted<Conversion>;
  auto call = [&](int32_t role, const char* a, const char* b) {
    return zelkaapi::ForwardChecked<bool, false, Accept, Join>(
        "test", handle, zelkaapi::Enumeration{role, 2, "Role"}, Text{a, "a"}, Text{b, "b"});
  };
  EXPECT_TRUE(call(1, "p", "q"));
  EXPECT_EQ(g_calls, std::vector<std::string>{"Join 3 1 pq"});
  g_calls.clear();
  g_built.clear();
  EXPECT_FALSE(call(1, nullptr, nullptr));
  EXPECT_EQ(g_built, (std::vector<std::string>{"a", "b"}));  // both refusals logged
  g_built.clear();
  EXPECT_FALSE(call(2, "p", "q"));
  EXPECT_TRUE(g_built.empty());
  EXPECT_TRUE(g_calls.empty());
  ZelkaApiHandleDestruct_(id, "test");
}

TEST_F(ZelkaExportCallTest, CopiesAndKindChecksGoThroughTheGetter) {
  JexSharedVoidPtr* id = NewId(4);
  const JexSharedVoidPtr* block = ZelkaApiHandleBlock_(id, "test");
  EXPECT_TRUE(zelkaapi::IsKind<Find>(block, "test"));
  EXPECT_TRUE(zelkaapi::IsKind<Accept>(block, "test"));
  EXPECT_FALSE(zelkaapi::IsKind<Accept>(nullptr, "test"));
  // A copy through a getter of the object or of a yes or no alike.
  JexSharedVoidPtr* copy = zelkaapi::CheckedCopy<Find>("test", id);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ValueOf(ZelkaApiHandleBlock_(copy, "test")), 4);
  JexSharedVoidPtr* accepted = zelkaapi::CheckedCopy<Accept>("test", id);
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(ValueOf(ZelkaApiHandleBlock_(accepted, "test")), 4);
  ZelkaApiHandleDestruct_(accepted, "test");
  ZelkaApiHandleDestruct_(copy, "test");
  ZelkaApiHandleDestruct_(id, "test");
  EXPECT_EQ(zelkaapi::CheckedCopy<Find>("test", id), nullptr);  // destructed
  EXPECT_EQ(zelkaapi::CheckedCopy<Accept>("test", id), nullptr);
}

// A constructor: a new object on the handle, holding the owner's value
// plus the text's length.
JexSharedVoidPtr* Build(JexSharedVoidPtr* handle, const JexSharedVoidPtr* owner, const char* text) {
  g_calls.push_back("Build");
  JexAllocator* heap = JexMemoryGetAllocator();
  auto* object = static_cast<Object*>(JexAllocatorAllocate(heap, sizeof(Object)));
  object->value = ValueOf(owner) + static_cast<int>(strlen(text));
  return JexSharedVoidPtrConstruct(handle, object, heap, &DeleteObject);
}

TEST_F(ZelkaExportCallTest, AConstructorResolvesItsHandlesAndChecksItsArgumentsBeforeBuilding) {
  JexSharedVoidPtr* owner = NewId(20);
  const JexSharedVoidPtr* handle = owner;
  JexSharedVoidPtr* made = zelkaapi::ConstructObject<Build>("test", handle,
                                                            zelkaapi::Given{"abc", "text"});
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(ValueOf(ZelkaApiHandleBlock_(made, "test")), 23);
  ZelkaApiHandleDestruct_(made, "test");
  EXPECT_EQ(zelkaapi::ConstructObject<Build>("test", handle,
                                             zelkaapi::Given{(const char*)nullptr, "text"}),
            nullptr);
  // An id where a listener block belongs is refused before anything else.
  EXPECT_EQ(zelkaapi::ConstructObject<Build>("test", zelkaapi::Listener{handle},
                                             zelkaapi::Given{"abc", "text"}),
            nullptr);
  EXPECT_EQ(g_calls, std::vector<std::string>{"Build"});
  ZelkaApiHandleDestruct_(owner, "test");
}

struct Hooks {
  int (*first)(int);
  int (*second)(int);
};
int Twice(int v) { return 2 * v; }
int Hooked(Object* object, int add, const Hooks* hooks) {
  g_calls.push_back(hooks->second == nullptr ? "one hook" : "two hooks");
  return hooks->first(object->value + add);
}
TEST_F(ZelkaExportCallTest, CallbacksAreGatheredIntoTheRecordTheTargetTakes) {
  JexSharedVoidPtr* id = NewId(4);
  const JexSharedVoidPtr* handle = id;
  EXPECT_EQ((zelkaapi::ForwardObject<int, -1, Find, Hooked>(
                "test", handle, 1, zelkaapi::Callbacks<Hooks>{{&Twice, nullptr}})),
            10);
  EXPECT_EQ(g_calls, std::vector<std::string>{"one hook"});
  ZelkaApiHandleDestruct_(id, "test");
}

int Pair(const JexSharedVoidPtr* first, Object* second, int add) {
  g_calls.push_back("Pair");
  return ValueOf(first) + second->value + add;
}

TEST_F(ZelkaExportCallTest, ALaterHandlesObjectIsFoundInParameterOrderAfterEveryHandle) {
  JexSharedVoidPtr* a = NewId(1);
  JexSharedVoidPtr* b = NewId(30);
  const JexSharedVoidPtr* first = a;
  using Second = zelkaapi::ObjectOf<Find, const JexSharedVoidPtr*>;
  EXPECT_EQ((zelkaapi::Forward<int, -1, Pair>("test", first, Second{b}, 2)), 33);
  EXPECT_EQ((zelkaapi::Forward<int, -1, Pair>("test", first, Second{nullptr}, 2)), -1);
  ZelkaApiHandleDestruct_(b, "test");
  EXPECT_EQ((zelkaapi::Forward<int, -1, Pair>("test", first, Second{b}, 2)), -1);  // destructed
  EXPECT_EQ(g_calls, std::vector<std::string>{"Pair"});
  ZelkaApiHandleDestruct_(a, "test");
}

}  // namespace zelkaexportcall_test
