/*
 * Checks the component directory: construction under each allocation failure, then which updates
 * reach the listener. The fixture's Info builds shared component handles that free themselves
 * through DeleteInfo_. The listener callbacks turn each call into a line of text in a Recorder,
 * and the test compares those lines with what it fed in.
 */
#include "jex/signaling/jexcomponentdirectory.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "jex/os/jexos.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_gen.h"
#include "tests/common/failingallocator.h"

namespace {

struct Recorder {
  // Must stay the first member: the callbacks receive a pointer to it and cast that back to the
  // whole Recorder.
  JexComponentDirectoryListener listener;
  std::vector<std::string> calls;
};

// Stores the id and the feature count as text, such as "changed conf.example.test 2", and keeps no
// reference to info, which it only borrows.
void Changed_(JexComponentDirectoryListener* l, const JexSharedPtr* info) {
  auto* r = reinterpret_cast<Recorder*>(l);
  auto* i = static_cast<const JexComponentInfo*>(JexSharedPtrGet(info));
  r->calls.push_back(std::string("changed ") + JexStringGetCStr(&i->id) + " " +
                     std::to_string(JexVectorGetSize(&i->features)));
}
void Connectivity_(JexComponentDirectoryListener* l, const JexSharedPtr* info, int32_t state) {
  auto* r = reinterpret_cast<Recorder*>(l);
  auto* i = static_cast<const JexComponentInfo*>(JexSharedPtrGet(info));
  r->calls.push_back(std::string("connectivity ") + JexStringGetCStr(&i->id) + " " + std::to_string(state));
}
const JexComponentDirectoryListenerOps kOps = {.componentChanged = &Changed_,
                                               .connectivityChanged = &Connectivity_};

// The contents are destructed before the memory is handed back, with the same allocator and size
// that Info used to allocate it.
void DeleteInfo_(void* object, JexAllocator* allocator) {
  auto* info = static_cast<JexComponentInfo*>(object);
  JexComponentInfoDestruct(info);
  allocator->deallocate(allocator, info, sizeof *info);
}

class ComponentDirectoryTest : public ::testing::Test {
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

  // Returns a handle that the caller must destruct. The record is filled by hand in raw memory, so
  // each member has to be constructed before it is used.
  JexSharedPtr Info(const char* id, std::vector<const char*> features) {
    JexAllocator* a = fa_.Get();
    auto* info = static_cast<JexComponentInfo*>(a->allocate(a, sizeof(JexComponentInfo)));
    JexStringConstructCStr(&info->id, id, a);
    JexVectorStringConstructDefault(&info->features, a);
    for (const char* f : features) {
      JexString s;
      JexStringConstructCStr(&s, f, a);
      JexVectorStringPushBack(&info->features, &s);
      // The vector has its own copy, so the local string is released on each pass.
      JexStringDestruct(&s);
    }
    JexSharedPtr handle;
    // From here on the handle owns info and frees it through DeleteInfo_. EXPECT is used since
    // ASSERT cannot appear in a function that returns a value.
    EXPECT_NE(JexComponentInfoConstruct(&handle, info, &DeleteInfo_, a), nullptr);
    return handle;
  }
  JexTestFailingAllocator fa_;
};

TEST_F(ComponentDirectoryTest, ConstructorUndoesOnFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexComponentDirectory d;
    if (!JexComponentDirectoryConstruct(&d, nullptr, nullptr, a)) return false;
    JexComponentDirectoryDestruct(&d);
    return true;
  });
}

// An update is reported only if it changes what the directory knows. The first info is new and is
// reported with 1 feature, the second is a different object with equal content and is silent, the
// third adds "search" and is reported with 2.
TEST_F(ComponentDirectoryTest, ListenerHearsOnlyChanges) {
  JexComponentDirectory d;
  ASSERT_NE(JexComponentDirectoryConstruct(&d, nullptr, nullptr, fa_.Get()), nullptr);
  Recorder r{{&kOps}, {}};
  // The directory calls back into r, so r has to outlive every update and notification.
  EXPECT_TRUE(JexComponentDirectorySetListener(&d, &r.listener));

  JexSharedPtr a1 = Info("conf.example.test", {"muc"});
  JexSharedPtr a2 = Info("conf.example.test", {"muc"});
  JexSharedPtr a3 = Info("conf.example.test", {"muc", "search"});
  EXPECT_TRUE(JexComponentDirectoryUpdate(&d, &a1));
  EXPECT_TRUE(JexComponentDirectoryUpdate(&d, &a2));  // equal: no call
  EXPECT_TRUE(JexComponentDirectoryUpdate(&d, &a3));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"changed conf.example.test 1", "changed conf.example.test 2"}));

  JexString id, unknown;
  // The lengths are spelled out: 17 characters for the id, 4 for "nope".
  JexStringWrapCStrLen(&id, "conf.example.test", 17, nullptr);
  JexStringWrapCStrLen(&unknown, "nope", 4, nullptr);
  JexSharedPtr found;
  ASSERT_NE(JexComponentDirectoryFind(&d, &id, &found), nullptr);
  // Same object, not merely equal content: the directory handed out the instance from the latest
  // update. The found handle is a reference of its own and is released separately.
  EXPECT_EQ(JexSharedPtrGet(&found), JexSharedPtrGet(&a3));
  JexSharedPtrDestruct(&found);
  // After a failed find there is nothing in found to destruct.
  EXPECT_EQ(JexComponentDirectoryFind(&d, &unknown, &found), nullptr);

  // An id the directory does not know produces no call, hence 3 calls in all: two changes and one
  // connectivity report.
  JexComponentDirectoryNotifyConnectivity(&d, &unknown, 1);
  JexComponentDirectoryNotifyConnectivity(&d, &id, 2);
  EXPECT_EQ(r.calls.back(), "connectivity conf.example.test 2");
  EXPECT_EQ(r.calls.size(), 3u);

  JexVector<JexStringPair> pairs;
  JexVector<JexString> names;
  JexVectorStringPairConstructDefault(&pairs, fa_.Get());
  JexVectorStringConstructDefault(&names, fa_.Get());
  EXPECT_TRUE(JexComponentDirectoryGetLists(&d, &pairs, &names));
  // One component is known, yet no name is listed. The caller constructs and releases both lists.
  EXPECT_EQ(JexVectorGetSize(&names), 0u);
  JexVectorStringDestruct(&names);
  JexVectorStringPairDestruct(&pairs);

  // The test drops its own handles first; a reference still held by the directory must go with the
  // directory, or TearDown reports it.
  JexSharedPtrDestruct(&a1);
  JexSharedPtrDestruct(&a2);
  JexSharedPtrDestruct(&a3);
  JexComponentDirectoryDestruct(&d);
}

}  // namespace
