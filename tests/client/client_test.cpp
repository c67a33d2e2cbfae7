// The client module, the CPU-factor presets, the constraint registry, the
// integer list texts and the CPU-utilization monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/client/jexclient.h"
#include "jex/client/jexconstraint.h"
#include "jex/client/jexcpuutilization.h"
#include "jex/client/jexintegerlist.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"

namespace {

// Starts are counted: after two starts the first stop leaves the categories and the registry in
// place, and the second clears them. The category variables are read again after the last stop, so
// the loop sees their reset values and not copies taken earlier.
TEST(ClientModule, StartsTwiceRegistersOnceAndForgetsAfterTheLastStop) {
  ASSERT_TRUE(JexClientInitialize());
  JexLogCategory first = JexClient;
  ASSERT_NE(first, JEX_LOGCATEGORY_INVALID);
  ASSERT_TRUE(JexClientInitialize());
  EXPECT_EQ(JexClient, first);
  EXPECT_STREQ(JexLogGetCategoryDescription(JexCodecNegotiation), "Codec negotiation");
  EXPECT_TRUE(JexLogCategoryHasGroup(JexClientBw, "Client"));
  EXPECT_NE(JexResourceManagerCategory, JEX_LOGCATEGORY_INVALID);
  EXPECT_NE(JexConstraintRegistryGet(), nullptr);
  JexClientUninitialize();
  EXPECT_EQ(JexClient, first);
  JexClientUninitialize();
  for (JexLogCategory c : {JexClient, JexClientSenderCategory, JexClientReceiverCategory,
                           JexClientBw, JexClientBitRate, JexClientBitRateDebug,
                           JexCodecNegotiation})
    EXPECT_EQ(c, JEX_LOGCATEGORY_INVALID);
  EXPECT_EQ(JexConstraintRegistryGet(), nullptr);
}

TEST(CpuFactors, PresetsDifferOnlyInThresholdsAndPixelRateScale) {
  // One preset with the values that set it apart; num over den is the pixel rate scale, so High
  // scales by 8 and both Low presets by a quarter.
  struct Row {
    JexCpuFactors* (*init)(JexCpuFactors*);
    uint32_t high, low, num, den;
  };
  const Row rows[] = {{&JexCpuFactorsInitDefault, 85, 70, 1, 1},
                      {&JexCpuFactorsInitHigh, 99, 85, 8, 1},
                      {&JexCpuFactorsInitLow, 75, 60, 1, 4},
                      {&JexCpuFactorsInitLowAlt, 60, 45, 1, 4}};
  for (const Row& r : rows) {
    JexCpuFactors f, copy;
    r.init(&f);
    EXPECT_EQ(f.samplingPeriod, 1000u);
    EXPECT_EQ(f.numberOfSamples, 10u);
    EXPECT_EQ(f.word3, 20u);
    EXPECT_EQ(f.silenceDurationMs, 5000u);
    // The high threshold is stored in two fields, and a preset has to set both to the same value.
    EXPECT_EQ(f.cpuHighThreshold, r.high);
    EXPECT_EQ(f.upperThreshold, r.high);
    EXPECT_EQ(f.lowerThreshold, r.low);
    EXPECT_EQ(f.word7, 80u);
    EXPECT_EQ(f.word8, 10u);
    EXPECT_EQ(f.word9, 5u);
    EXPECT_FLOAT_EQ(f.cpuReserve, 1.0f);
    EXPECT_FLOAT_EQ(f.word11, 0.8f);
    EXPECT_FLOAT_EQ(f.word12, 1.1f);
    EXPECT_EQ(f.pixelRateNumerator, r.num);
    EXPECT_EQ(f.pixelRateDenominator, r.den);
    JexCpuFactorsCopy(&copy, &f);
    // Compares raw bytes, so a field that JexCpuFactorsCopy leaves out is caught even if no check
    // above names it.
    EXPECT_EQ(memcmp(&copy, &f, sizeof f), 0);
  }
}

// ---------------------------------------------------------------------------
// Constraint registry

class ConstraintRegistry : public ::testing::Test {
 protected:
  // The resource manager's module starts the runtime core, the registry
  // and the nine types.
  void SetUp() override {
    ASSERT_TRUE(JexResourceManagerInitialize());
    // Borrowed from the module and valid until TearDown, so objects made from it are released
    // within the test.
    r = JexConstraintRegistryGet();
    ASSERT_NE(r, nullptr);
  }
  void TearDown() override { JexResourceManagerUninitialize(); }
  JexConstraintRegistry* r = nullptr;
};

// Ids are handed out from 1 in order of registration, so before anything is unregistered the type
// with id n sits in types[n - 1].
TEST_F(ConstraintRegistry, TypesGetIdsOneToNineAndAreNotRegisteredTwice) {
  EXPECT_STREQ(JexConstraintRegistryGetName(r, 1), JexMinWidthConstraint);
  EXPECT_STREQ(JexConstraintRegistryGetName(r, 9), JexBitrateConstraint);
  JexSharedPtr* h = JexConstraintRegistryCreate(r, JexMaxWidthConstraint, this);
  ASSERT_NE(h, nullptr);
  // A name already registered is refused with 0, even though other functions are passed with it:
  // those of types[0], while JexMaxWidthConstraint has id 2. The name check afterwards shows that
  // the old entry stayed.
  EXPECT_EQ(JexConstraintRegistryRegister(r, JexMaxWidthConstraint,
                                          ((JexConstraintTypeEntry*)r->types[0])->create,
                                          ((JexConstraintTypeEntry*)r->types[0])->destroy),
            0u);
  EXPECT_STREQ(JexConstraintRegistryGetName(r, 2), JexMaxWidthConstraint);
  JexConstraintRegistryRelease(r, h);
}

// Instance numbers run per type from 0: the two width objects get 0 and 1. A search needs both
// type and owner to match and returns the first hit, here instance 0.
TEST_F(ConstraintRegistry, FindMatchesTypeAndOwnerAndInstancesCountUp) {
  int ownerA = 0, ownerB = 0;
  JexConstraintVector v;
  JexConstraintVectorConstruct(&v, JexMemoryGetAllocator());
  for (const char* type : {JexMaxWidthConstraint, JexMaxWidthConstraint, JexPreferenceConstraint}) {
    JexSharedPtr* h = JexConstraintRegistryCreate(r, type, &ownerA);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(JexConstraintVectorPushBack(&v, h));
    // Gives back the creation's reference; the handle in the vector keeps the object alive for the
    // searches below.
    JexConstraintRegistryRelease(r, h);
  }
  const JexConstraint* first = JexConstraintsFindObject(&v, JexMaxWidthConstraint, &ownerA);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->instanceNumber, 0u);
  EXPECT_EQ(first->kind, 5u);
  EXPECT_EQ(((const JexConstraint*)JexSharedPtrGet(v.begin + 1))->instanceNumber, 1u);
  EXPECT_EQ(JexConstraintsFind(&v, JexMaxWidthConstraint, &ownerB), nullptr);
  EXPECT_EQ(JexConstraintsFind(&v, JexMinWidthConstraint, &ownerA), nullptr);
  // A type registered again gets a new id; objects made before match nothing.
  JexConstraintCreateFunc create = r->types[1]->create;
  JexConstraintDestroyFunc destroy = r->types[1]->destroy;
  EXPECT_TRUE(JexConstraintRegistryUnregister(r, JexMaxWidthConstraint));
  // Unregistering an unknown name also reports success.
  EXPECT_TRUE(JexConstraintRegistryUnregister(r, "NoSuchConstraint"));
  // Ids are not reused: nine types took 1 to 9, so the next is 10 although 2 has become free. The
  // objects in the vector keep the old id, which is why the search below finds nothing.
  EXPECT_EQ(JexConstraintRegistryRegister(r, JexMaxWidthConstraint, create, destroy), 10u);
  EXPECT_EQ(JexConstraintsFind(&v, JexMaxWidthConstraint, &ownerA), nullptr);
  // The two width objects are let go here, after the registration they were made under has ended.
  JexConstraintVectorDestruct(&v);
}

TEST_F(ConstraintRegistry, UnknownTypeGivesNullAndCreationRollsBack) {
  EXPECT_EQ(JexConstraintRegistryCreate(r, "JexNoConstraint", this), nullptr);
  // The body returns whether the creation succeeded under the allocator it was given. A failed
  // creation must return null and leave nothing allocated.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexAllocator* saved = r->allocator;
    r->allocator = a;
    JexSharedPtr* h = JexConstraintRegistryCreate(r, JexMinFrameIntervalConstraint, this);
    bool ok = h != nullptr;
    // Released while the test's allocator is still installed, so the memory goes back to where it
    // came from; only then is the saved one restored.
    if (ok) JexConstraintRegistryRelease(r, h);
    r->allocator = saved;
    return ok;
  });
}

// Four threads create 200 objects each of one type, all going through the same instance counter,
// which must reach 800.
TEST_F(ConstraintRegistry, ConcurrentCreationsNumberEveryObjectOnce) {
  std::vector<std::thread> threads;
  std::atomic<uint64_t> seen[4] = {};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        JexSharedPtr* h = JexConstraintRegistryCreate(r, JexPreferenceConstraint, this);
        uint32_t n = ((JexConstraint*)JexSharedPtrGet(h))->instanceNumber;
        seen[n % 4].fetch_add(1);
        (void)t;
        JexConstraintRegistryRelease(r, h);
      }
    });
  for (auto& th : threads) th.join();
  uint64_t total = 0;
  for (auto& s : seen) total += s.load();
  EXPECT_EQ(total, 800u);
  // Slot 7 is the preference type, with id 8. Its objects have all been released by now, so the
  // counter counts creations, not living objects; an increment lost between threads would leave it
  // below 800.
  EXPECT_EQ(r->types[7]->instanceCount.load(), 800u);
}

// ---------------------------------------------------------------------------
// Integer list texts

struct ListCase {
  const char* text;
  // Given explicitly where the parser must stop before the end of the text or read past an
  // embedded zero character.
  int64_t length;  // -1: strlen
  int32_t minimum, maximum;
  // With fold, -1 passes the range 1 to 31 and is stored as -1; without it the same text is
  // refused.
  bool fold;
  bool ok;
  // Looked at only when ok is true; a refused text must leave the earlier list.
  std::vector<int32_t> values;
};

TEST(IntegerList, ParsesWithinLengthAndRangeOrKeepsTheOldList) {
  // The large numbers guard against wrapping: 4294967297 is 2^32 + 1 and would become 1 if cut to
  // 32 bits, and 2147483648 is one above INT32_MAX. A single trailing comma is accepted, an empty
  // entry between commas is not. The literal with the zero character is split in two so that the 4
  // is not read as part of the octal escape; parsing stops at the zero and gives 3.
  const ListCase cases[] = {
      {"1,-1,31", -1, 1, 31, true, true, {1, -1, 31}},
      {"1,-1,31", -1, 1, 31, false, false, {}},
      {"5,", 2, 0, 10, false, true, {5}},
      {"5,9", 2, 0, 10, false, true, {5}},
      {"12345", 2, 0, 100, false, true, {12}},  // only the given length is read
      {"1,,2", -1, 0, 10, false, false, {}},
      {"1;2", -1, 0, 10, false, false, {}},
      {" 7", -1, 0, 10, false, true, {7}},
      {"60", -1, 0, 60, false, true, {60}},
      {"60", -1, 0, 59, false, false, {}},
      {"4294967297", -1, INT32_MIN, INT32_MAX, false, false, {}},
      {"2147483648", -1, INT32_MIN, INT32_MAX, false, false, {}},
      {"-2147483648", -1, INT32_MIN, INT32_MAX, false, true, {INT32_MIN}},
      {"3\0" "4", 3, 0, 10, false, true, {3}},
      {"-", -1, 0, 10, false, false, {}},
      {"", 0, 0, 10, false, true, {}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.text);
    JexVector<int32_t> list = {JexMemoryGetAllocator(), nullptr, nullptr, nullptr};
    // Puts a known value in first, so that a refused text can be seen to leave 42 and an accepted
    // one to replace it.
    ASSERT_TRUE(JexVectorInt32ParseList(&list, "42", 2, 0, 100, false));
    int64_t length = c.length < 0 ? (int64_t)strlen(c.text) : c.length;
    EXPECT_EQ(JexVectorInt32ParseList(&list, c.text, length, c.minimum, c.maximum, c.fold), c.ok);
    std::vector<int32_t> got(list.begin, list.end);
    EXPECT_EQ(got, c.ok ? c.values : std::vector<int32_t>{42});
    // A null text of length 0 empties the list but may keep its storage, which is why the block is
    // freed separately below.
    JexVectorInt32ParseList(&list, nullptr, 0, 0, 0, false);
    EXPECT_EQ(list.begin, list.end);
    // The block is returned with its capacity, not its size, as the element count; 4 is the size
    // of an int32_t.
    if (list.begin != nullptr)
      JexAllocatorDeallocateArray(list.allocator, list.begin, list.capacityEnd - list.begin, 4);
  }
}

// Formatting an empty list returns false and leaves the output string as it was. The second half
// is a round trip: the formatted text equals the parsed one.
TEST(IntegerList, FormatsAndRefusesAnEmptyList) {
  JexVector<int32_t> list = {JexMemoryGetAllocator(), nullptr, nullptr, nullptr};
  JexString out;
  JexStringConstructCStr(&out, "kept", JexMemoryGetAllocator());
  EXPECT_FALSE(JexVectorInt32FormatList(&list, &out));
  EXPECT_STREQ(out.text, "kept");
  ASSERT_TRUE(JexVectorInt32ParseList(&list, "1,-2,3", 6, -5, 5, false));
  EXPECT_TRUE(JexVectorInt32FormatList(&list, &out));
  EXPECT_STREQ(out.text, "1,-2,3");
  JexVectorInt32ParseList(&list, nullptr, 0, 0, 0, false);
  JexStringDestruct(&out);
}

// After a failed parse the list must still be usable: it is emptied in the normal way, and any
// block it holds goes back to the same allocator.
TEST(IntegerList, ParseRollsBackOnEveryAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVector<int32_t> list = {a, nullptr, nullptr, nullptr};
    bool ok = JexVectorInt32ParseList(&list, "1,2,3,4,5", 9, 0, 9, false);
    JexVectorInt32ParseList(&list, nullptr, 0, 0, 0, false);
    if (list.begin != nullptr)
      JexAllocatorDeallocateArray(a, list.begin, list.capacityEnd - list.begin, 4);
    return ok;
  });
}

// ---------------------------------------------------------------------------
// CPU-utilization monitor

// A processor whose cumulative times follow a script of usages.
struct ScriptedProcessor {
  JexProcessorInfo info{};
  // In percent, and to be kept from 0 to 100: above that the idle step in Times would go negative
  // and wrap when cast to unsigned.
  std::atomic<int32_t> usage{50};
  std::atomic<uint64_t> idle{0}, total{0};
  // Moves the cumulative times on by one step per call: total by 1000, idle by 1000 - 10 * usage.
  // At usage 90 that is 100 idle out of 1000. fetch_add returns the old value, so the step is
  // added again to report the new one.
  static bool Times(const JexProcessorInfo* info, JexCpuTimeSample* s) {
    ScriptedProcessor* p = (ScriptedProcessor*)info;  // info is the first member
    uint64_t t = p->total.fetch_add(1000) + 1000;
    uint64_t i = p->idle.fetch_add((uint64_t)(1000 - 10 * p->usage.load())) +
                 (uint64_t)(1000 - 10 * p->usage.load());
    s->idleTime = i;
    s->totalTime = t;
    return true;
  }
  ScriptedProcessor() {
    info.getSystemTimes = &Times;
    info.logicalCores = 4;
  }
};

class CpuMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The virtual clock starts before the monitor is constructed and stops after it is destructed,
    // so the monitor never sees the real clock.
    JexTimeTestClockStart(1000 * JEX_TIME_NANOSECONDS_PER_SECOND);
    JexCpuFactors f;
    JexCpuFactorsInitDefault(&f);
    ASSERT_NE(JexCpuUtilizationConstruct(&monitor, &f, &processor.info), nullptr);
  }
  void TearDown() override {
    JexCpuUtilizationDestruct(&monitor);
    JexTimeTestClockStop();
  }
  // Takes one sample at the given usage, then moves the clock on by one second, which matches the
  // preset's sampling period of 1000 ms. Returns whether this sample triggered.
  bool Step(int32_t usage) {
    processor.usage = usage;
    bool triggered = false;
    JexCpuUtilizationCompute(&monitor, &triggered);
    JexTimeTestClockAdvance(JEX_TIME_NANOSECONDS_PER_SECOND);
    return triggered;
  }
  // The monitor is constructed with a pointer to this processor's info, so the processor must
  // outlive it.
  ScriptedProcessor processor;
  JexCpuUtilization monitor;
};

TEST_F(CpuMonitor, TriggersOnlyWhenTheWholeWindowIsOverThenKeepsSilent) {
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(Step(90)) << i;  // fewer valid samples than 10
  EXPECT_FALSE(Step(80));  // 9 over, 1 at 80: not every sample
  // The 80 is still in the window of ten during these nine steps; it drops out with the next one,
  // which therefore triggers.
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(Step(90)) << i;
  EXPECT_TRUE(Step(90));  // the tenth consecutive sample above 85
  EXPECT_EQ(JexCpuUtilizationGetCurrentUsage(&monitor), 90);
  // These samples fall 1000 to 5000 ms after the trigger, so exactly 5000 ms is still silent. The
  // next one, at 6000 ms, triggers again because the window is still all over the threshold.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Step(90)) << i;  // within 5000 ms
  EXPECT_TRUE(Step(90));
}

// Both comparisons are strict: 85 is not over and 70 is not under. Ten samples at 69 do trigger,
// so a window wholly below the lower threshold reports just like one wholly above the upper.
TEST_F(CpuMonitor, ThresholdValuesCountNeitherWay) {
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(Step(85));
  EXPECT_EQ(monitor.overCount, 0u);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(Step(70));
  EXPECT_EQ(monitor.underCount, 0u);
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(Step(69));
  EXPECT_TRUE(Step(69));
}

// No Compute has run yet, so the read has to take the first sample itself, measured from zero.
TEST_F(CpuMonitor, FirstReadSamplesTheUseSinceStart) {
  processor.idle = 250;
  processor.total = 1000;
  processor.usage = 100;  // the first sample's own pair: idle 250, total 2000
  // Idle is 250 of 2000, or 12.5 percent. Adding half the divisor rounds that to 26000 / 2000 =
  // 13, and 100 - 13 gives 87.
  EXPECT_EQ(JexCpuUtilizationGetCurrentUsage(&monitor), 87);  // 100 - (25000 + 1000) / 2000
}

// Starting a running monitor succeeds and leaves it running, while stopping a stopped one returns
// false. The thread pair at the end shows that it can be started again after a stop.
TEST_F(CpuMonitor, StartsOnceAndStopsOnce) {
  JexCpuUtilizationStop(&monitor);
  EXPECT_TRUE(JexCpuUtilizationStart(&monitor));
  EXPECT_TRUE(JexCpuUtilizationStart(&monitor));
  EXPECT_EQ(monitor.state.load(), JEX_CPUUTILIZATIONSTATE_Running);
  EXPECT_TRUE(JexCpuUtilizationStop(&monitor));
  EXPECT_FALSE(JexCpuUtilizationStop(&monitor));
  EXPECT_TRUE(JexCpuUtilizationStartThread(&monitor));
  EXPECT_TRUE(JexCpuUtilizationStopThread(&monitor));
}

// A refused construction returns null, so m is never built and must not be destructed.
TEST(CpuMonitorConstruct, RefusesMissingFactorsOrProcessor) {
  JexCpuUtilization m;
  JexCpuFactors f;
  JexCpuFactorsInitDefault(&f);
  JexProcessorInfo info{};
  EXPECT_EQ(JexCpuUtilizationConstruct(&m, nullptr, &info), nullptr);
  EXPECT_EQ(JexCpuUtilizationConstruct(&m, &f, nullptr), nullptr);
}

}  // namespace
