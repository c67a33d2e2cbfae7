/*
 * Drives the plug-in registry with a scripted test plug-in and checks its return values, its count
 * and its log lines. One state object, reached through TestPluginGetState, links the two sides: a
 * test sets the instance or failure the plug-in answers with, then reads back how often it was
 * called. That state outlives a single test, so the fixture resets it before building a registry.
 */
#include "jex/zelkaclient/renderers/zelkapluginregistry.h"

#include <gtest/gtest.h>

#include "jex/os/jexmemory.h"
#include "tests/common/logcapture.h"
#include "tests/zelkaclient/testplugin.h"

namespace {

class ZelkaPluginRegistryTest : public ::testing::Test {
 protected:
  // The state is reset before the registry exists, so no counter or failure flag carries over from
  // an earlier test. registry_ is only a view into handle_ and must not be used once handle_ is
  // destructed.
  void SetUp() override {
    *TestPluginGetState() = TestPluginState{};
    TestPluginGetState()->instance = &instance_;
    ASSERT_NE(ZelkaPluginConstruct(&handle_, nullptr, JexMemoryGetAllocator()), nullptr);
    registry_ = ZelkaPluginGet(&handle_, "test");
  }
  // Runs after every test, so a test that destructs handle_ itself must default-construct it
  // again, or it would be destructed twice here.
  void TearDown() override {
    TestPluginReleaseTables();
    JexSharedVoidPtrDestruct(&handle_);
  }
  JexTestLogCapture log_{"all@all"};
  JexSharedVoidPtr handle_;
  ZelkaPlugin* registry_ = nullptr;
  int instance_ = 0, other_ = 0;
};

TEST_F(ZelkaPluginRegistryTest, RegistersAnswersKindsAndUnregisters) {
  TestPluginState* st = TestPluginGetState();
  EXPECT_EQ(ZelkaPluginRegister(registry_, TestPluginDescriptor()), &instance_);
  EXPECT_EQ(st->registers, 1);
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_INFO, "Plugin test plug-in was register"), 1) << log_.Dump();
  // The logger table writes into the library's log.
  ASSERT_NE(st->loggerTable, nullptr);
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_INFO, "test plug-in registering"), 1) << log_.Dump();
  // Kinds 1 and 3 have no table; without a virtual renderer plug-in neither
  // have 4 and 5.
  EXPECT_EQ(st->androidTable, nullptr);
  EXPECT_EQ(st->kind3Table, nullptr);
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_INFO, "Unknown plugin interface kind"), 2);
  EXPECT_EQ(ZelkaPluginGetCount(registry_), 1u);

  EXPECT_TRUE(ZelkaPluginUnregister(registry_, &instance_));
  EXPECT_EQ(st->unregisters, 1);
  EXPECT_EQ(st->lastUnregistered, &instance_);
  // The instance is already gone, so the second call fails without reaching the plug-in: its
  // counter stays at 1.
  EXPECT_FALSE(ZelkaPluginUnregister(registry_, &instance_));
  EXPECT_EQ(st->unregisters, 1);
  bool warned = false;
  for (const std::string& m : log_.Messages())
    warned |= m.rfind("Unregister plugin ", 0) == 0 &&
              m.find("failed, plugin not found") != std::string::npos;
  EXPECT_TRUE(warned);
}

TEST_F(ZelkaPluginRegistryTest, FailuresAndDuplicates) {
  TestPluginState* st = TestPluginGetState();
  EXPECT_EQ(ZelkaPluginRegister(registry_, nullptr), nullptr);
  EXPECT_EQ(ZelkaPluginRegister(registry_, TestPluginDescriptorWithoutRegister()), nullptr);
  // The flags stay set until changed, so the order of these steps matters: the next two
  // registrations both fail, first with an error text and then with a null one.
  st->failRegister = true;
  st->errorText = "no licence";
  EXPECT_EQ(ZelkaPluginRegister(registry_, TestPluginDescriptor()), nullptr);
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR, "Register plugin test plug-in failed with error: no licence"),
            1);
  st->errorText = nullptr;
  EXPECT_EQ(ZelkaPluginRegister(registry_, TestPluginDescriptor()), nullptr);
  // Counted by prefix: the earlier line with its text and this one.
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR, "Register plugin test plug-in failed with error: "), 2);
  // A plug-in whose registration failed was never stored, so it gets no unregister call.
  EXPECT_EQ(st->unregisters, 0);
  st->failRegister = false;

  // The same instance twice: the first registration stays, the second is
  // unregistered once.
  EXPECT_EQ(ZelkaPluginRegister(registry_, TestPluginDescriptor()), &instance_);
  EXPECT_EQ(ZelkaPluginRegister(registry_, TestPluginDescriptor()), nullptr);
  EXPECT_EQ(st->unregisters, 1);
  EXPECT_EQ(ZelkaPluginGetCount(registry_), 1u);
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR, "Fail to store plugin test plug-in, will unregister"), 1);

  // A plug-in that refuses to go is still removed.
  st->failUnregister = true;
  EXPECT_FALSE(ZelkaPluginUnregister(registry_, &instance_));
  EXPECT_EQ(ZelkaPluginGetCount(registry_), 0u);
}

TEST_F(ZelkaPluginRegistryTest, ManyPluginsAndTheDestructUnregistersThemAll) {
  TestPluginState* st = TestPluginGetState();
  static int instances[40];
  for (int& i : instances) {
    // One descriptor serves all 40 registrations; a new instance address each time is what keeps
    // them from being duplicates.
    st->instance = &i;
    ASSERT_EQ(ZelkaPluginRegister(registry_, TestPluginDescriptor()), &i);
  }
  EXPECT_EQ(ZelkaPluginGetCount(registry_), 40u);
  // At least one bucket per stored plug-in, so the table has kept pace with its 40 entries.
  EXPECT_GE(JexUnorderedMapGetBucketCount(&registry_->plugins), 40u);
  EXPECT_TRUE(ZelkaPluginUnregister(registry_, &instances[7]));
  JexSharedVoidPtrDestruct(&handle_);
  JexSharedVoidPtrConstructDefault(&handle_);
  // One explicit unregister plus the 39 left for the destruct makes 40; the plug-in already
  // removed is not called again.
  EXPECT_EQ(st->unregisters, 40);
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_INFO, "ZelkaPlugin destruct"), 1);
}

TEST_F(ZelkaPluginRegistryTest, HandlesOutliveTheRegistry) {
  // A registrar handle kept past the registry's end finds nothing.
  JexWeakVoidPtr weak;
  // The weak handle does not keep the registry alive, so the same lookup succeeds before the
  // destruct and returns null after it.
  JexWeakVoidPtrConstructFromShared(&weak, &handle_);
  EXPECT_NE(ZelkaPluginGetPluginInterface(&weak, ZELKA_PLUGININTERFACEKIND_Logger), nullptr);
  JexSharedVoidPtrDestruct(&handle_);
  JexSharedVoidPtrConstructDefault(&handle_);
  EXPECT_EQ(ZelkaPluginGetPluginInterface(&weak, ZELKA_PLUGININTERFACEKIND_Logger), nullptr);
  EXPECT_EQ(ZelkaPluginGetPluginInterface(nullptr, ZELKA_PLUGININTERFACEKIND_Logger), nullptr);
  EXPECT_EQ(ZelkaPluginGetEndpointHandle(&weak), nullptr);
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_INFO, "Failed to construct ZelkaPlugin from handle"), 2);
  JexWeakVoidPtrDestruct(&weak);
}

}  // namespace
