/*
 * Tests a record of two strings and a property table through construction, copy and assignment.
 * The long test chains these steps on one allocator that is made to fail, and destructs exactly
 * the objects whose constructors succeeded.
 */
#include "jex/signaling/jexreflectorcontext.h"

#include <gtest/gtest.h>
#include <string.h>

#include "jex/os/jexos.h"
#include "tests/common/failingallocator.h"

namespace reflectorcontext_test {

namespace {

class ReflectorContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexOsInitialize()); }
  static void TearDownTestSuite() { JexOsUninitialize(); }
};

// The tests do not destruct the result. They pass literals, which live as long as the program, so
// the wrapped characters stay valid.
JexString Text(const char* s) {
  JexString x;
  JexStringWrapCStrLen(&x, s, strlen(s), nullptr);
  return x;
}

TEST_F(ReflectorContextTest, DefaultIsEmpty) {
  JexTestFailingAllocator fa;
  JexReflectorContext c;
  ASSERT_NE(JexReflectorContextConstructDefault(&c, fa.Get()), nullptr);
  EXPECT_TRUE(JexStringIsEmpty(&c.reflector));
  EXPECT_TRUE(JexStringIsEmpty(&c.id));
  EXPECT_EQ(JexPropertiesGetCount(&c.properties), 0u);
  JexReflectorContextDestruct(&c);
  EXPECT_EQ(fa.Problems(), "");
}

TEST_F(ReflectorContextTest, ConstructCopyAndAssignUndoOnAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexString reflector = Text("router.example.test:443");
    JexString id = Text("conference-identifier-0001");
    JexReflectorContext c;
    if (JexReflectorContextConstruct(&c, &reflector, &id, a) == nullptr) return false;
    // ok gathers the outcome of each later step, and c is destructed whatever it says.
    bool ok = JexPropertiesAddStringCStr(&c.properties, "WEBPROXY_ADDR", "proxy.example.test",
                                         false);
    JexReflectorContext copy;
    // If the property could not be added, the copy is not even tried, so copy is destructed only
    // inside this branch.
    if (ok && JexReflectorContextConstructCopy(&copy, &c) != nullptr) {
      EXPECT_STREQ(JexStringGetCStr(&copy.id), "conference-identifier-0001");
      JexString* proxy = JexPropertiesGetString(&copy.properties, "WEBPROXY_ADDR");
      EXPECT_NE(proxy, nullptr);
      if (proxy != nullptr) {
        EXPECT_STREQ(JexStringGetCStr(proxy), "proxy.example.test");
      }
      JexReflectorContext target;
      if (JexReflectorContextConstructDefault(&target, a) != nullptr) {
        // A failed assignment still leaves target to be destructed, since its construction had
        // succeeded.
        ok = JexReflectorContextAssign(&target, &copy) != nullptr;
        if (ok) {
          EXPECT_STREQ(JexStringGetCStr(&target.reflector), "router.example.test:443");
        }
        JexReflectorContextDestruct(&target);
      } else {
        ok = false;
      }
      JexReflectorContextDestruct(&copy);
    } else {
      ok = false;
    }
    JexReflectorContextDestruct(&c);
    return ok;
  });
}

}  // namespace

}  // namespace reflectorcontext_test
