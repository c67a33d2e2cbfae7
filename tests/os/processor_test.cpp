/*
 * Replays recorded machines through a fake provider and checks what the processor module makes of
 * them, so results don't depend on the host. A Machine holds the raw figures, ProviderFor wraps a
 * pointer to it in callbacks, and JexProcessorInfoFill_ turns those into a record that the test
 * compares and then releases. Readers behind a filled record go back to the Machine later, so it
 * has to stay alive and may be edited between calls. Tests that go through JexProcessorInitialize
 * use module-wide state: the provider and the default allocator are set first and put back
 * afterwards. Two tests read the real host instead.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexprocessor.h"
#include "jex/os/jexprocessor_impl.h"

namespace {

// Recorded figures of real machines: identification leaves, the extended
// control register and the sysfs/procfs files the module reads.
struct Leaf {
  // Field order is the one the machine lists below are written in, and it matches the order in
  // which FakeCpuid copies the four registers out.
  uint32_t leaf, subleaf, eax, ebx, ecx, edx;
};

// Builders return it by value, so a test can change a field or drop a file without affecting the
// next test.
struct Machine {
  std::vector<Leaf> leaves;
  std::string brand;  // what leaves 0x80000002-4 hold (up to 48 bytes)
  // Bits 0 and 1 stand for x87 and SSE state, bit 2 for AVX state. 0x7 therefore allows AVX, while
  // 0x3 doesn't.
  uint64_t xcr0 = 0;
  // Keyed by full path and matched exactly. A missing key acts as a file that can't be read, which
  // is how a system without topology or speed files is described.
  std::map<std::string, std::string> files;
  uint32_t onlineProcessors = 0;
  // Scales the counters of /proc/stat: at 100 ticks one tick is 100,000 units of 100 ns.
  uint32_t ticksPerSecond = 100;
  uint32_t affinity = 0;  // processors in the process's mask; 0 unknown
  // Counted by FakeXgetbv, so that a test can prove the register was left alone and not merely
  // ignored.
  int xgetbvCalls = 0;
};

// Each constant is four characters of a vendor id with the lowest byte first: 0x756E6547 lies in
// memory as 47 65 6E 75, "Genu". The id is read from ebx, edx, ecx, but the leaf lists are written
// ebx, ecx, edx, so the middle and last parts look swapped there.
const uint32_t kGenu = 0x756E6547, kineI = 0x49656E69, kntel = 0x6C65746E;
const uint32_t kAuth = 0x68747541, kenti = 0x69746E65, kcAMD = 0x444D4163;
const char kCpu[] = "/sys/devices/system/cpu/";
// A file of kCpu, built by appending (GCC 12 at -O2 takes the temporary that
// string + literal moves from for an overflow and warns).
std::string CpuFile(const char* name) {
  std::string path = kCpu;
  path += name;
  return path;
}

// Values end in a newline as sysfs writes them, so the module's parser has to cope with it. Two
// processors given the same package and core are threads of one core.
void AddTopology(Machine* m, uint32_t cpu, uint32_t package, uint32_t core) {
  std::string base = std::string(kCpu) + "cpu" + std::to_string(cpu) + "/topology/";
  m->files[base + "physical_package_id"] = std::to_string(package) + "\n";
  m->files[base + "core_id"] = std::to_string(core) + "\n";
  m->files[base + "die_id"] = "0\n";
}

// Figures are in kHz, so "4600000\n" is expected back as 4600 MHz. A null argument leaves that
// file out altogether, which differs from an empty file.
void SetFrequency(Machine* m, const char* scalingMaxKhz, const char* cpuinfoMaxKhz) {
  std::string base = std::string(kCpu) + "cpu0/cpufreq/";
  if (scalingMaxKhz != nullptr) m->files[base + "scaling_max_freq"] = scalingMaxKhz;
  if (cpuinfoMaxKhz != nullptr) m->files[base + "cpuinfo_max_freq"] = cpuinfoMaxKhz;
}

// Intel Core i7-8700 (Coffee Lake, 6 cores, 12 threads).
Machine CoreI7_8700() {
  Machine m;
  // The signature in leaf 1, 0x000906EA, splits into extended model 9, family 6, model e and
  // stepping a; the expected model id joins the two model digits to 0x9e. The 0x80000000 leaf
  // stays last because BrandStrings edits it through leaves.back().
  m.leaves = {{0, 0, 0x16, kGenu, kntel, kineI},
              {1, 0, 0x000906EA, 0x00100800, 0x7FFAFBBF, 0xBFEBFBFF},
              {4, 0, 0x1C004121, 0x01C0003F, 0x0000003F, 0},
              {7, 0, 0, 0x029C6FBF, 0x40000000, 0xBC000400},
              {0x80000000, 0, 0x80000008, 0, 0, 0}};
  m.brand = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
  m.xcr0 = 0x1F;
  m.files[CpuFile("online")] = "0-11\n";
  // Processors 0 and 6 share core 0, 1 and 7 share core 1 and so on: 12 logical processors on 6
  // cores.
  for (uint32_t cpu = 0; cpu < 12; ++cpu) AddTopology(&m, cpu, 0, cpu % 6);
  SetFrequency(&m, "4600000\n", "4600000\n");
  m.onlineProcessors = 12;
  return m;
}

// Intel Core i7-12700K (Alder Lake: 8 performance cores with two threads,
// 4 efficient cores with one). Its signature is newer than the tables.
Machine CoreI7_12700K() {
  Machine m;
  m.leaves = {{0, 0, 0x20, kGenu, kntel, kineI},
              {1, 0, 0x00090672, 0x00800800, 0x7FFAFBFF, 0xBFEBFBFF},
              {4, 0, 0xFC004121, 0x01C0003F, 0x0000003F, 0},
              {7, 0, 0x00000002, 0x239CA7EB, 0x98C027AC, 0xFC1CC410},
              {0x80000000, 0, 0x80000008, 0, 0, 0}};
  m.brand = "12th Gen Intel(R) Core(TM) i7-12700K";
  m.xcr0 = 0x207;
  m.files[CpuFile("online")] = "0-19\n";
  // Core ids have gaps: processors 0 and 1 are on core 0, 2 and 3 on core 4, up to core 28.
  // Counting distinct ids gives 8 here, whereas taking the highest id plus one would not.
  for (uint32_t cpu = 0; cpu < 16; ++cpu) AddTopology(&m, cpu, 0, (cpu / 2) * 4);
  // Ids 32 to 35 appear once each, which adds 4 single-thread cores and makes 12 physical for 20
  // logical. The expected table has hyperThreading false for this mix.
  for (uint32_t cpu = 16; cpu < 20; ++cpu) AddTopology(&m, cpu, 0, 32 + (cpu - 16));
  SetFrequency(&m, "5000000\n", "5000000\n");
  m.onlineProcessors = 20;
  return m;
}

// AMD Ryzen 7 1800X (Zen, 8 cores, 16 threads).
Machine Ryzen7_1800X() {
  Machine m;
  // Family f in the signature 0x00800F11 means that the extended family is added: 0xf + 0x8 =
  // 0x17, the family id expected in the table.
  m.leaves = {{0, 0, 0x0000000D, kAuth, kcAMD, kenti},
              {1, 0, 0x00800F11, 0x00100800, 0x7ED8320B, 0x178BFBFF},
              {7, 0, 0, 0x209C01A9, 0, 0},
              {0x80000000, 0, 0x8000001F, kAuth, kcAMD, kenti}};
  m.brand = "AMD Ryzen 7 1800X Eight-Core Processor          ";
  m.xcr0 = 0x7;
  m.files[CpuFile("online")] = "0-15\n";
  for (uint32_t cpu = 0; cpu < 16; ++cpu) AddTopology(&m, cpu, 0, cpu % 8);
  SetFrequency(&m, "3600000\n", "3600000\n");
  m.onlineProcessors = 16;
  return m;
}

// Two Intel Xeon E5-2670 (Sandy Bridge-EP, 8 cores and 16 threads each);
// the policy limit is not published, only the maximum.
Machine XeonE5_2670Dual() {
  Machine m;
  m.leaves = {{0, 0, 0x0000000D, kGenu, kntel, kineI},
              {1, 0, 0x000206D7, 0x00200800, 0x1FBEE3FF, 0xBFEBFBFF},
              {4, 0, 0x3C004121, 0x01C0003F, 0x0000003F, 0},
              {7, 0, 0, 0, 0, 0},
              {0x80000000, 0, 0x80000008, 0, 0, 0}};
  m.brand = "Intel(R) Xeon(R) CPU E5-2670 0 @ 2.60GHz";
  m.xcr0 = 0x7;
  m.files[CpuFile("online")] = "0-31\n";
  // Packages alternate in blocks of eight: processors 0-7 and 16-23 are in package 0, the others
  // in package 1. Both packages use core ids 0-7, so only the pair of package and core tells cores
  // apart: 8 ids, but 16 pairs.
  for (uint32_t cpu = 0; cpu < 32; ++cpu) AddTopology(&m, cpu, (cpu / 8) % 2, cpu % 8);
  // With scaling_max_freq absent, the expected 2600 MHz can only come from cpuinfo_max_freq.
  SetFrequency(&m, nullptr, "2600000\n");
  m.onlineProcessors = 32;
  return m;
}

// Intel Pentium 4 with hyper-threading on a system that describes neither
// its topology nor its speed; the brand string is right-aligned.
Machine Pentium4Ht() {
  Machine m;
  // With no topology files the cores come from these leaves. Leaf 1 gives 2 logical processors per
  // package (bits 16-23 of ebx) and leaf 4 gives 1 core (top six bits of eax plus one), so 2
  // online processors at 2 threads per core make 1 physical core.
  m.leaves = {{0, 0, 0x00000005, kGenu, kntel, kineI},
              {1, 0, 0x00000F41, 0x00020800, 0x0000649D, 0xBFEBFBFF},
              {4, 0, 0x00000121, 0x01C0003F, 0x0000001F, 0},
              {0x80000000, 0, 0x80000008, 0, 0, 0}};
  // The 14 blanks and 33 characters fill 47 of the 48 bytes. The expected brand has no leading
  // blanks, while the trailing blanks of another recorded brand are expected to survive.
  m.brand.assign(14, ' ');
  m.brand += "Intel(R) Pentium(R) 4 CPU 3.00GHz";
  m.onlineProcessors = 2;
  return m;
}

// Leaves not listed read as zeros, so a test never sees stale register contents. The lookup
// doesn't apply the machine's own maximum leaf; honouring that limit is left to the module under
// test.
void FakeCpuid(void* context, uint32_t leaf, uint32_t subleaf, uint32_t registers[4]) {
  Machine* m = static_cast<Machine*>(context);
  memset(registers, 0, 16);
  if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
    // Zero padding makes a short brand end in a terminator, but one of 48 characters fills the
    // block and has none. Leaf 0x80000003, for example, returns bytes 16 to 31.
    char block[48] = {0};
    memcpy(block, m->brand.data(), std::min<size_t>(m->brand.size(), 48));
    memcpy(registers, block + 16 * (leaf - 0x80000002u), 16);
    return;
  }
  for (const Leaf& l : m->leaves)
    if (l.leaf == leaf && l.subleaf == subleaf) {
      registers[0] = l.eax;
      registers[1] = l.ebx;
      registers[2] = l.ecx;
      registers[3] = l.edx;
    }
}

// The register index is ignored, since just one extended control register is recorded.
uint64_t FakeXgetbv(void* context, uint32_t) {
  Machine* m = static_cast<Machine*>(context);
  ++m->xgetbvCalls;
  return m->xcr0;
}

// Returns the length without the terminator, or -1 for a path that isn't recorded. Text that
// doesn't fit is cut to size - 1 characters and still terminated.
long FakeReadText(void* context, const char* path, char* buffer, JexSizeT size) {
  Machine* m = static_cast<Machine*>(context);
  auto it = m->files.find(path);
  // The size test comes before size - 1 is computed; with an unsigned zero that would wrap to a
  // huge length.
  if (it == m->files.end() || size == 0) return -1;
  JexSizeT n = std::min<JexSizeT>(it->second.size(), size - 1);
  memcpy(buffer, it->second.data(), n);
  buffer[n] = 0;
  return (long)n;
}

uint32_t FakeOnline(void* context) { return static_cast<Machine*>(context)->onlineProcessors; }
uint32_t FakeTicks(void* context) { return static_cast<Machine*>(context)->ticksPerSecond; }
uint32_t FakeAffinity(void* context) { return static_cast<Machine*>(context)->affinity; }

// Initialised by position. The last three callbacks have the same signature, so swapping them
// would still compile and only show up as wrong counts. The provider holds the bare pointer, so
// the Machine must outlive it.
JexProcessorProvider ProviderFor(Machine* m) {
  return JexProcessorProvider{m,         FakeCpuid, FakeXgetbv,  FakeReadText,
                              FakeOnline, FakeTicks, FakeAffinity};
}

// Rows are filled by position too, and the ten flags in a row are plain bools: a new field has to
// go into the same place in every row, or later values shift without a compile error.
struct Expected {
  const char* name;
  // A builder, not a finished Machine, so each row starts from fresh data when the loop reaches
  // it.
  Machine (*machine)();
  uint32_t vendor, model, logical, physical, frequency, family, modelId, stepping;
  bool ht, sse3, ssse3, sse41, sse42, aes, pclmul, avx, avx2, sha;
  const char* brand;
};

TEST(Processor, IdentifiesRecordedMachines) {
  const Expected table[] = {
      {"Core i7-8700",
       CoreI7_8700,
       JEX_PROCESSORVENDOR_Intel,
       JEX_PROCESSORMODEL_IntelCoffeeLake,
       12,
       6,
       4600,
       6,
       0x9e,
       0xa,
       true,
       true,
       true,
       true,
       true,
       true,
       true,
       true,
       true,
       false,
       "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
      {"Core i7-12700K",
       CoreI7_12700K,
       JEX_PROCESSORVENDOR_Intel,
       JEX_PROCESSORMODEL_Unknown,
       20,
       12,
       5000,
       6,
       0x97,
       0x2,
       false,
       true,
       true,
       true,
       true,
       true,
       true,
       true,
       true,
       true,
       "12th Gen Intel(R) Core(TM) i7-12700K"},
      {"Ryzen 7 1800X",
       Ryzen7_1800X,
       JEX_PROCESSORVENDOR_AMD,
       JEX_PROCESSORMODEL_AmdRyzen,
       16,
       8,
       3600,
       0x17,
       0x1,
       0x1,
       true,
       true,
       true,
       true,
       true,
       true,
       true,
       true,
       true,
       true,
       "AMD Ryzen 7 1800X Eight-Core Processor          "},
      {"2x Xeon E5-2670",
       XeonE5_2670Dual,
       JEX_PROCESSORVENDOR_Intel,
       JEX_PROCESSORMODEL_IntelSandyBridge,
       32,
       16,
       2600,
       6,
       0x2d,
       0x7,
       true,
       true,
       true,
       true,
       true,
       true,
       true,
       true,
       false,
       false,
       "Intel(R) Xeon(R) CPU E5-2670 0 @ 2.60GHz"},
      {"Pentium 4 HT",
       Pentium4Ht,
       JEX_PROCESSORVENDOR_Intel,
       JEX_PROCESSORMODEL_IntelPentium4,
       2,
       1,
       200,
       0xf,
       0x4,
       0x1,
       true,
       true,
       false,
       false,
       false,
       false,
       false,
       false,
       false,
       false,
       "Intel(R) Pentium(R) 4 CPU 3.00GHz"},
  };
  // Each row gets its own machine, provider and allocator, so the check of the allocator at the
  // end concerns that row alone.
  for (const Expected& e : table) {
    SCOPED_TRACE(e.name);
    Machine m = e.machine();
    JexProcessorProvider provider = ProviderFor(&m);
    JexTestFailingAllocator allocator;
    JexProcessorInfo info;
    ASSERT_TRUE(JexProcessorInfoFill_(&info, &provider, allocator));
    EXPECT_EQ(info.architecture, (uint32_t)JEX_PROCESSORARCHITECTURE_X86_64);
    EXPECT_EQ(info.vendor, e.vendor);
    EXPECT_EQ(info.model, e.model);
    EXPECT_EQ(info.logicalCores, e.logical);
    EXPECT_EQ(info.physicalCores, e.physical);
    EXPECT_EQ(info.frequency, e.frequency);
    EXPECT_EQ(info.familyId, e.family);
    EXPECT_EQ(info.modelId, e.modelId);
    EXPECT_EQ(info.stepping, e.stepping);
    EXPECT_EQ(info.hyperThreading, e.ht);
    // SSE and SSE2 have no column in the table because every recorded machine reports them.
    EXPECT_TRUE(info.sse);
    EXPECT_TRUE(info.sse2);
    EXPECT_EQ(info.sse3, e.sse3);
    EXPECT_EQ(info.ssse3, e.ssse3);
    EXPECT_EQ(info.sse41, e.sse41);
    EXPECT_EQ(info.sse42, e.sse42);
    EXPECT_EQ(info.aes, e.aes);
    EXPECT_EQ(info.pclmulqdq, e.pclmul);
    EXPECT_EQ(info.avx, e.avx);
    EXPECT_EQ(info.avx2, e.avx2);
    EXPECT_EQ(info.sha, e.sha);
    EXPECT_STREQ(info.brandString, e.brand);
    EXPECT_EQ(strlen(info.vendorId), 12u);
    // Stops the test here if the array is missing; the loop below would otherwise read through a
    // null pointer.
    ASSERT_NE(info.cores, nullptr);
    // On a single-model x86 machine the per-core entries repeat the record's model and frequency,
    // and the ARM identification stays zero.
    for (uint32_t i = 0; i < info.logicalCores; ++i) {
      EXPECT_EQ(info.cores[i].coreIndex, i);
      EXPECT_EQ(info.cores[i].model, info.model);
      EXPECT_EQ(info.cores[i].frequency, info.frequency);
      EXPECT_EQ(info.cores[i].armIdentification[0], 0u);
    }
    // The release must get the allocator that served the fill, and it has to come before
    // Problems() is read.
    JexProcessorInfoRelease_(&info, allocator);
    EXPECT_EQ(allocator.Problems(), "");
  }
}

TEST(Processor, SignatureTables) {
  struct Row {
    uint32_t vendor, signature, model;
  };
  // The notes give extended family, extended model, family and model; the last digit, the
  // stepping, isn't among them. 0x00010650 and 0x00000650 differ only in the extended model yet
  // name different models, so a lookup by family and model alone would confuse them.
  const Row rows[] = {
      {JEX_PROCESSORVENDOR_Intel, 0x000906EA, JEX_PROCESSORMODEL_IntelCoffeeLake},  // 0/9/6/e
      {JEX_PROCESSORVENDOR_AMD, 0x00800F11, JEX_PROCESSORMODEL_AmdRyzen},           // 8/0/f/1
      {JEX_PROCESSORVENDOR_AMD, 0x00300F10, JEX_PROCESSORMODEL_AmdFusion},          // 3/0/f/1
      {JEX_PROCESSORVENDOR_Intel, 0x000306E4, JEX_PROCESSORMODEL_IntelIvyBridge},   // 0/3/6/e
      {JEX_PROCESSORVENDOR_Intel, 0x00010650, JEX_PROCESSORMODEL_IntelEP80579},     // 0/1/6/5
      {JEX_PROCESSORVENDOR_Intel, 0x00000650, JEX_PROCESSORMODEL_IntelPentiumII},   // 0/0/6/5
      {JEX_PROCESSORVENDOR_Intel, 0x000706A1, JEX_PROCESSORMODEL_IntelCeleron},     // last row
      {JEX_PROCESSORVENDOR_AMD, 0x00810F10, JEX_PROCESSORMODEL_AmdRyzen},           // last row
      {JEX_PROCESSORVENDOR_AMD, 0x00870F10, JEX_PROCESSORMODEL_Unknown},            // Zen 2
      {JEX_PROCESSORVENDOR_AMD, 0x000906EA, JEX_PROCESSORMODEL_Unknown},  // Intel's row, AMD
      {JEX_PROCESSORVENDOR_Unknown, 0x000906EA, JEX_PROCESSORMODEL_Unknown},
  };
  for (const Row& r : rows)
    EXPECT_EQ(JexProcessorFindModel_(r.vendor, r.signature), r.model) << std::hex << r.signature;
}

// Uses bare numbers on purpose of the check: they pin the numeric values as well as the names, so
// inserting an enumerator in the middle makes this fail. 76 is the last named model and 77 the
// first number past it.
TEST(Processor, Names) {
  EXPECT_STREQ(JexProcessorGetVendorName(1), "Intel");
  EXPECT_STREQ(JexProcessorGetVendorName(5), "Apple");
  EXPECT_STREQ(JexProcessorGetVendorName(9), "Unknown");
  EXPECT_STREQ(JexProcessorGetModelName(0), "Unknown");
  EXPECT_STREQ(JexProcessorGetModelName(27), "Intel Coffee Lake");
  EXPECT_STREQ(JexProcessorGetModelName(43), "AMD Ryzen");
  EXPECT_STREQ(JexProcessorGetModelName(63), "Qualcomm Snapdragon 820/821, little core");
  EXPECT_STREQ(JexProcessorGetModelName(76), "Apple A15");
  EXPECT_STREQ(JexProcessorGetModelName(77), "Unknown");
}

TEST(Processor, ComputeLoad) {
  struct Row {
    JexCpuTimeSample older, newer;
    int32_t load;
  };
  // Samples are idle time, then total time. In the first row 25 of 100 new units were idle, so the
  // load is 75; looking at the newer sample alone would give about 62. In the last row the idle
  // share is rounded: (200 + 1) / 3 = 67, hence 33.
  const Row rows[] = {
      {{50, 100}, {75, 200}, 75}, {{0, 0}, {0, 0}, 0},
      {{25, 100}, {25, 100}, 75},  // no time passed: the newer sample alone
      {{10, 10}, {10, 110}, 100},  // no idle time at all
      {{0, 0}, {300, 300}, 0},     // idle throughout
      {{0, 0}, {2, 3}, 33},        // 100 - (200 + 1) / 3
  };
  for (const Row& r : rows) EXPECT_EQ(JexProcessorComputeLoad(&r.older, &r.newer), r.load);
}

// The control group of the cpu controller: v1's hierarchy that names cpu
// among its controllers wins over v2's; a path with a ".." step, one too
// long, or a text without either is refused.
TEST(Processor, CgroupCpuPaths) {
  // Controller names have to match whole: cpuacct and cpuset begin with "cpu" but don't count, so
  // the second case takes the later line and the third falls through to the v2 entry.
  struct Case {
    const char* text;
    bool found;
    const char* path;
    bool v2;
  } cases[] = {
      {"12:pids:/a\n4:cpu,cpuacct:/user.slice/x\n0::/u\n", true, "/user.slice/x", false},
      {"3:cpuacct:/a\n2:cpu:/zd12-a\n", true, "/zd12-a", false},
      {"3:cpuset:/a\n0::/system.slice/demo.service\n", true, "/system.slice/demo.service", true},
      {"0::/\n", true, "/", true},
      {"2:cpuset:/a\n", false, "", false},
      {"4:cpu:/a/../b\n", false, "", false},
      {"4:cpu:relative\n", false, "", false},
      {"", false, "", false},
  };
  for (const Case& c : cases) {
    char path[64] = "";
    bool v2 = false;
    EXPECT_EQ(JexProcessorParseCgroupCpuPath(c.text, path, sizeof path, &v2), c.found) << c.text;
    // What a refused text leaves in path and v2 isn't part of the contract checked here.
    if (!c.found) continue;
    EXPECT_STREQ(path, c.path) << c.text;
    EXPECT_EQ(v2, c.v2) << c.text;
  }
  // "/longer" needs 8 bytes with its terminator. The path must be refused and not shortened, as a
  // cut path would name another group.
  char small[4];
  bool v2 = false;
  EXPECT_FALSE(JexProcessorParseCgroupCpuPath("0::/longer\n", small, sizeof small, &v2));
  // Starts at 7 so that a parser that returns true without storing anything is noticed.
  JexCpuQuotaCounts counts = {7, 7};
  EXPECT_TRUE(JexProcessorParseCpuStat("nr_periods 250\nnr_throttled 225\nthrottled_time 9\n", &counts));
  EXPECT_EQ(counts.periods, 250u);
  EXPECT_EQ(counts.throttled, 225u);
  EXPECT_TRUE(JexProcessorParseCpuStat("usage_usec 1\nnr_periods 3\nnr_throttled 0\n", &counts));
  EXPECT_EQ(counts.throttled, 0u);
  // Both counters are required; one by itself fails, as does a value that isn't a number.
  EXPECT_FALSE(JexProcessorParseCpuStat("nr_periods 3\n", &counts));
  EXPECT_FALSE(JexProcessorParseCpuStat("nr_periods x\nnr_throttled 1\n", &counts));
  EXPECT_EQ(counts.periods, 3u) << "left as it was";
}

// The processors a process may keep busy: the machine's logical cores, no
// more than its affinity mask holds and its group's quota allows (rounded
// up); a record without the reader (one that describes a processor only)
// has all its cores.
TEST(Processor, UsableCoresFollowTheAffinityAndTheQuota) {
  // A row with a cgroup must also have a quota, because the loop builds a std::string from it and
  // that isn't allowed for null. The expected count is the smallest of 16 cores, the mask and the
  // quota rounded up: 150000 / 100000 = 1.5 gives 2, below the mask of 8.
  struct Case {
    uint32_t affinity;
    const char* cgroup;  // /proc/self/cgroup; null: none
    const char* quota;   // v2 cpu.max, or v1 "quota period"
    uint32_t usable;
  } cases[] = {
      {0, nullptr, nullptr, 16},                // nothing known: the logical cores
      {4, nullptr, nullptr, 4},                 // taskset -c 0-3
      {32, nullptr, nullptr, 16},               // a mask wider than the machine
      {0, "0::/demo\n", "10000 100000\n", 1},   // a tenth of a core
      {8, "0::/demo\n", "150000 100000\n", 2},  // one and a half: two threads run
      {3, "0::/demo\n", "800000 100000\n", 3},  // the mask is the tighter
      {6, "0::/demo\n", "max 100000\n", 6},     // no quota
      {6, "0::/demo\n", "garbage\n", 6},        // an unreadable quota is none
      {0, "4:cpu,cpuacct:/demo\n", "50000 100000", 1},
      {0, "4:cpu,cpuacct:/demo\n", "-1 100000", 16},
      {0, "4:cpu:/a/../b\n", "50000 100000", 16},  // a path that leaves the tree
  };
  for (const Case& c : cases) {
    Machine m = Ryzen7_1800X();
    m.affinity = c.affinity;
    if (c.cgroup != nullptr) {
      m.files["/proc/self/cgroup"] = c.cgroup;
      // Enough to tell the versions apart here because each text is a single line and v2 entries
      // have hierarchy number 0.
      const bool v2 = c.cgroup[0] == '0';
      if (v2) {
        m.files["/sys/fs/cgroup/demo/cpu.max"] = c.quota;
      } else {
        // v1 keeps quota and period in two files, so the one string is split at its blank: "50000
        // 100000" becomes 50000 and 100000, half a core, counted as 1. A quota of -1 means no
        // limit.
        std::string q = c.quota;
        const size_t space = q.find(' ');
        m.files["/sys/fs/cgroup/cpu/demo/cpu.cfs_quota_us"] = q.substr(0, space) + "\n";
        m.files["/sys/fs/cgroup/cpu/demo/cpu.cfs_period_us"] = q.substr(space + 1) + "\n";
      }
    }
    JexProcessorProvider provider = ProviderFor(&m);
    JexTestFailingAllocator allocator;
    JexProcessorInfo info;
    ASSERT_TRUE(JexProcessorInfoFill_(&info, &provider, allocator));
    EXPECT_EQ(JexProcessorGetUsableCores(&info), c.usable)
        << c.affinity << " " << (c.quota != nullptr ? c.quota : "-");
    JexProcessorInfoRelease_(&info, allocator);
  }
  // Value-initialised, so its function pointers are null: this is the record without a reader. A
  // null record counts as one core, so a caller can size a pool from the result without handling
  // zero.
  JexProcessorInfo described{};
  described.logicalCores = 4;
  EXPECT_EQ(JexProcessorGetUsableCores(&described), 4u);
  EXPECT_EQ(JexProcessorGetUsableCores(nullptr), 1u);
}

// A processor flag alone isn't enough for AVX: unless the system saves the wide registers, a task
// switch would lose their contents. SSE4.2 doesn't depend on that state bit and stays true.
TEST(Processor, AvxNeedsTheOperatingSystemToSaveItsState) {
  Machine m = CoreI7_8700();
  m.xcr0 = 0x3;  // x87 and SSE state only
  JexProcessorProvider provider = ProviderFor(&m);
  JexTestFailingAllocator allocator;
  JexProcessorInfo info;
  ASSERT_TRUE(JexProcessorInfoFill_(&info, &provider, allocator));
  EXPECT_FALSE(info.avx);
  EXPECT_FALSE(info.avx2);
  EXPECT_TRUE(info.sse42);
  JexProcessorInfoRelease_(&info, allocator);

  // Without the OS-saved-state bit the register is not even read.
  Machine p = Pentium4Ht();
  provider = ProviderFor(&p);
  ASSERT_TRUE(JexProcessorInfoFill_(&info, &provider, allocator));
  // Executing xgetbv while the OSXSAVE bit (bit 27 of ecx in leaf 1) is clear raises an
  // invalid-opcode fault, so on real hardware a needless read would end the process.
  EXPECT_EQ(p.xgetbvCalls, 0);
  JexProcessorInfoRelease_(&info, allocator);
}

TEST(Processor, BrandStrings) {
  JexTestFailingAllocator allocator;
  JexProcessorInfo info;
  Machine m = CoreI7_8700();
  // A brand made of blanks alone must come out empty, which also checks that skipping leading
  // blanks stops at the end of the block.
  m.brand = std::string(48, ' ');
  JexProcessorProvider provider = ProviderFor(&m);
  ASSERT_TRUE(JexProcessorInfoFill_(&info, &provider, allocator));
  EXPECT_STREQ(info.brandString, "");
  JexProcessorInfoRelease_(&info, allocator);

  // 48 characters without a terminator are kept whole.
  m.brand = std::string(48, 'x');
  ASSERT_TRUE(JexProcessorInfoFill_(&info, &provider, allocator));
  EXPECT_EQ(std::string(info.brandString), std::string(48, 'x'));
  JexProcessorInfoRelease_(&info, allocator);

  // Extended leaves that stop before the brand: no brand.
  m.brand = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
  // Lowers the highest extended leaf below 0x80000004. FakeCpuid would still answer the brand
  // leaves, so an empty result shows that the module asked for the maximum first.
  m.leaves.back().eax = 0x80000001;
  ASSERT_TRUE(JexProcessorInfoFill_(&info, &provider, allocator));
  EXPECT_STREQ(info.brandString, "");
  JexProcessorInfoRelease_(&info, allocator);
  EXPECT_EQ(allocator.Problems(), "");
}

// Fills that return false are not followed by a release; the shared allocator is checked once at
// the end and so covers the failed attempts as well.
TEST(Processor, CoreCountFailuresFailTheIdentification) {
  JexTestFailingAllocator allocator;
  JexProcessorInfo info;
  {
    // The system lists its processors, but not readably.
    Machine m = CoreI7_8700();
    // A list that is present but unreadable is an error. The machine still reports 12 processors
    // through FakeOnline, and that number must not be used as a silent substitute.
    m.files[CpuFile("online")] = "zero to eleven\n";
    JexProcessorProvider provider = ProviderFor(&m);
    EXPECT_FALSE(JexProcessorInfoFill_(&info, &provider, allocator));
  }
  {
    // No topology: 16 logical per package over 8 cores gives 2 threads per
    // core, which does not divide 7 online processors.
    Machine m = CoreI7_8700();
    m.files.clear();
    // With the "online" file gone too, the count comes from FakeOnline. 7 processors at 2 threads
    // per core would leave half a core; 0 is refused as well, while 12 / 2 = 6 succeeds.
    m.onlineProcessors = 7;
    JexProcessorProvider provider = ProviderFor(&m);
    EXPECT_FALSE(JexProcessorInfoFill_(&info, &provider, allocator));
    m.onlineProcessors = 0;
    EXPECT_FALSE(JexProcessorInfoFill_(&info, &provider, allocator));
    m.onlineProcessors = 12;
    ASSERT_TRUE(JexProcessorInfoFill_(&info, &provider, allocator));
    EXPECT_EQ(info.physicalCores, 6u);
    // 200 is the frequency expected when no cpufreq file gives one.
    EXPECT_EQ(info.frequency, 200u);
    JexProcessorInfoRelease_(&info, allocator);
  }
  {
    // Other vendors without topology count every logical processor as a core.
    Machine m = Ryzen7_1800X();
    m.files.clear();
    JexProcessorProvider provider = ProviderFor(&m);
    ASSERT_TRUE(JexProcessorInfoFill_(&info, &provider, allocator));
    EXPECT_EQ(info.physicalCores, 16u);
    EXPECT_FALSE(info.hyperThreading);
    JexProcessorInfoRelease_(&info, allocator);
  }
  {
    Machine m = Ryzen7_1800X();
    JexProcessorProvider provider = ProviderFor(&m);
    allocator.FailAt(1);
    EXPECT_FALSE(JexProcessorInfoFill_(&info, &provider, allocator));
  }
  EXPECT_EQ(allocator.Problems(), "");
}

// The "cpu" line sums up the numbered ones, and the "intr" line after them ends the list. The
// columns are user, nice, system, idle, I/O wait, irq, softirq, steal, guest and guest nice.
const char kProcStat[] =
    "cpu  10132153 290696 3084719 46828483 16683 0 25195 0 175628 0\n"
    "cpu0 1393280 32966 572056 13343292 6130 0 17875 0 23933 0\n"
    "cpu1 1335150 36290 456893 13510153 3571 0 2634 0 48838 0\n"
    "cpu2 4144346 95453 1190337 9968651 3838 0 2448 0 54320 0\n"
    "cpu3 3259376 125986 865432 10006386 3142 0 2237 0 48536 0\n"
    "intr 1462898 0 9 0 0 0 0 0 0 1 0 0 0 0 0 0 0 0 0 0\n"
    "ctxt 1990473\n"
    "btime 1062191376\n";

TEST(Processor, SamplersReadProcStat) {
  Machine m = CoreI7_8700();
  m.files["/proc/stat"] = kProcStat;
  JexProcessorProvider provider = ProviderFor(&m);
  JexTestFailingAllocator allocator;
  JexProcessorInfo info;
  ASSERT_TRUE(JexProcessorInfoFill_(&info, &provider, allocator));
  // 100 ticks per second: one tick is 100,000 units of 100 ns; idle counts
  // I/O wait, total counts every field before the guest times.
  JexCpuTimeSample system;
  ASSERT_TRUE(info.getSystemTimes(&info, &system));
  // (46828483 + 16683) ticks * 100,000. The total leaves out the 175628 guest ticks because the
  // kernel already counts them as user time; adding them would count them twice.
  EXPECT_EQ(system.idleTime, 4684516600000u);
  EXPECT_EQ(system.totalTime, 6037792900000u);

  JexCpuTimeSample samples[8];
  // On entry the room in the array, on return the number of entries written. The file lists 4
  // processors, so 4 come back although the record has 12 logical cores.
  uint32_t count = 8;
  ASSERT_TRUE(info.getProcessorTimes(&info, samples, &count));
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(samples[0].idleTime, 1334942200000u);
  EXPECT_EQ(samples[0].totalTime, 1536559900000u);
  EXPECT_EQ(samples[3].idleTime, 1000952800000u);
  EXPECT_EQ(samples[3].totalTime, 1426255900000u);
  // With room for two, the call still succeeds and reports 2; the rest of the processors are left
  // out.
  count = 2;
  ASSERT_TRUE(info.getProcessorTimes(&info, samples, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(samples[1].idleTime, 1351372400000u);

  // A clock of 250 ticks per second: one tick is 40,000 units.
  m.ticksPerSecond = 250;
  ASSERT_TRUE(info.getSystemTimes(&info, &system));
  EXPECT_EQ(system.idleTime, 46845166ull * 40000u);

  m.files.erase("/proc/stat");
  EXPECT_FALSE(info.getSystemTimes(&info, &system));
  count = 8;
  EXPECT_FALSE(info.getProcessorTimes(&info, samples, &count));
  // A failed read also resets the count, so a caller that overlooks the result won't go through
  // old samples.
  EXPECT_EQ(count, 0u);
  JexProcessorInfoRelease_(&info, allocator);
}

// The default allocator slot, filled for the test when it is empty and
// emptied again after it, so that a later test finds it as it was.
struct DefaultAllocatorForTest {
  // Evaluated before the constructor body fills the slot; afterwards it could no longer tell
  // whether the slot had been empty. An allocator installed by someone else is left alone in both
  // directions.
  bool filled = JexAllocatorGetDefault()->allocate == nullptr;
  DefaultAllocatorForTest() {
    if (filled) JexAllocatorSetDefault(JexMemoryGetAllocator());
  }
  ~DefaultAllocatorForTest() {
    if (filled) JexAllocatorSetDefault(nullptr);
  }
};

// The machine's own record reads the calling process's mask: a thread held
// to one processor counts one (threads inherit their creator's mask, so the
// count is the one a new worker would run on).
TEST(Processor, TheMachinesRecordCountsTheAffinityMask) {
  // Declared first so that it's destroyed last, after the module has been shut down and no longer
  // needs the allocator.
  DefaultAllocatorForTest slot;
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = -1;
  // Takes the first processor this thread is allowed to use. Processor 0 may lie outside the mask,
  // for instance in a container, and asking for it could then be refused.
  for (int i = 0; i < CPU_SETSIZE && first < 0; ++i)
    if (CPU_ISSET(i, &saved)) first = i;
  ASSERT_GE(first, 0);
  ASSERT_TRUE(JexProcessorInitialize());
  const JexProcessorInfo* info = JexProcessorGetInfo();
  ASSERT_NE(info, nullptr);
  const uint32_t before = JexProcessorGetUsableCores(info);
  // Not an equality, because a cgroup quota may hold the count below the mask.
  EXPECT_LE(before, (uint32_t)CPU_COUNT(&saved));
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // The same record gives a new answer without being filled again, so the mask is read on each
  // call.
  EXPECT_EQ(JexProcessorGetUsableCores(info), 1u);
  // The mask has to be put back before the test ends; later tests on this thread, and threads they
  // start, would otherwise stay on one processor.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(JexProcessorGetUsableCores(info), before);
  JexProcessorUninitialize();
}

TEST(Processor, UnknownModelIsLoggedOnceWithTheBrand) {
  DefaultAllocatorForTest slot;
  JexLogRegisterCategory("JexProcessor", "Processor and CPU information");
  // In place before the module starts, so that messages from identification are caught too.
  JexTestLogCapture capture("info@JexProcessor");
  Machine m = CoreI7_12700K();
  JexProcessorProvider provider = ProviderFor(&m);
  // The provider must be set before JexProcessorInitialize, or the host itself would be identified
  // and the expected texts wouldn't match.
  JexProcessorSetProvider_(&provider);
  ASSERT_TRUE(JexProcessorInitialize());
  const JexProcessorInfo* info = JexProcessorGetInfo();
  // A second request returns the same record and, as the count of 1 below shows, doesn't repeat
  // the warning.
  EXPECT_EQ(JexProcessorGetInfo(), info);
  EXPECT_EQ(info->model, (uint32_t)JEX_PROCESSORMODEL_Unknown);
  EXPECT_EQ(capture.Count(JEX_LOGLEVEL_WARNING,
                          "Unknown x86 processor model: vendor ID \"GenuineIntel\" (Intel), family "
                          "ID 0x6, model ID 0x97, brand string \"12th Gen Intel(R) Core(TM) "
                          "i7-12700K\""),
            1)
      << capture.Dump();
  // The vendor is known here, so only the model may be complained about.
  EXPECT_EQ(capture.Count(JEX_LOGLEVEL_WARNING, "Unknown x86 processor vendor"), 0);
  EXPECT_EQ(
      capture.Count(JEX_LOGLEVEL_INFO, "Processor: Unknown, 20 logical cores (12 phys), 5000 MHz"),
      1)
      << capture.Dump();
  EXPECT_EQ(capture.Count(JEX_LOGLEVEL_INFO, "Core "), 0);
  JexProcessorUninitialize();
  // Provider and machine are locals of this test; the module must drop its pointer to them before
  // they go out of scope.
  JexProcessorSetProvider_(nullptr);
}

TEST(Processor, UnknownVendorIsLogged) {
  Machine m = CoreI7_8700();
  // Replaces only leaf 0, which has to be the first entry. The signature stays one that the tables
  // know for another vendor, so the unknown model below proves that the vendor is checked before
  // the signature.
  m.leaves[0] = {0, 0, 0x16, 0x746E6543, 0x736C7561, 0x48727561};  // "CentaurHauls"
  JexProcessorProvider provider = ProviderFor(&m);
  JexTestFailingAllocator allocator;
  JexProcessorInfo info;
  ASSERT_TRUE(JexProcessorInfoFill_(&info, &provider, allocator));
  EXPECT_STREQ(info.vendorId, "CentaurHauls");
  EXPECT_EQ(info.vendor, (uint32_t)JEX_PROCESSORVENDOR_Unknown);
  EXPECT_EQ(info.model, (uint32_t)JEX_PROCESSORMODEL_Unknown);
  JexLogRegisterCategory("JexProcessor", "Processor and CPU information");
  JexTestLogCapture capture("warning@JexProcessor");
  // The module logs in its own category, registered when it starts.
  DefaultAllocatorForTest slot;
  JexProcessorSetProvider_(&provider);
  ASSERT_TRUE(JexProcessorInitialize());
  JexProcessorLogInfo_(&info, true, false);
  // Exactly one: the warning from the explicit JexProcessorLogInfo_ call. A second copy from
  // starting the module on the same machine would make this fail.
  EXPECT_EQ(capture.Count(JEX_LOGLEVEL_WARNING,
                          "Unknown x86 processor vendor: vendor ID \"CentaurHauls\""),
            1)
      << capture.Dump();
  EXPECT_EQ(capture.Count(JEX_LOGLEVEL_WARNING, "vendor ID \"CentaurHauls\" (Unknown)"), 1);
  JexProcessorUninitialize();
  JexProcessorSetProvider_(nullptr);
  JexProcessorInfoRelease_(&info, allocator);
}

// This machine, against what the kernel reports of it.
std::string CpuInfoField(const std::string& cpuinfo, const std::string& key) {
  // Returns the value from the first matching line, thus of the first processor listed, or an
  // empty string if there is none.
  std::istringstream in(cpuinfo);
  std::string line;
  while (std::getline(in, line)) {
    // A quick prefix test only. "model" also starts the line "model name", so the full name before
    // the colon is compared further down, once the tabs that pad it are removed.
    if (line.compare(0, key.size(), key) != 0) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
  }
  return "";
}

TEST(Processor, ThisMachineMatchesTheKernelsView) {
  std::ifstream file("/proc/cpuinfo");
  std::stringstream text;
  text << file.rdbuf();
  std::string cpuinfo = text.str();
  // Other architectures have no vendor_id line; there the x86 expectations below mean nothing and
  // the test is skipped, not failed.
  if (CpuInfoField(cpuinfo, "vendor_id").empty()) GTEST_SKIP() << "no x86 /proc/cpuinfo";
  JexTestFailingAllocator allocator;
  JexProcessorInfo info;
  ASSERT_TRUE(JexProcessorInfoFill_(&info, JexProcessorGetDefaultProvider_(), allocator));
  EXPECT_EQ(info.vendorId, CpuInfoField(cpuinfo, "vendor_id"));
  EXPECT_EQ(std::to_string(info.familyId), CpuInfoField(cpuinfo, "cpu family"));
  EXPECT_EQ(std::to_string(info.modelId), CpuInfoField(cpuinfo, "model"));
  EXPECT_EQ(std::to_string(info.stepping), CpuInfoField(cpuinfo, "stepping"));
  // The blanks at both ends let the first and last flag match like the others. Searching with a
  // blank on each side keeps "avx" from being found inside "avx2".
  std::string flags = " " + CpuInfoField(cpuinfo, "flags") + " ";
  auto has = [&](const char* flag) {
    return flags.find(std::string(" ") + flag + " ") != std::string::npos;
  };
  EXPECT_EQ(info.sse2, has("sse2"));
  EXPECT_EQ(info.ssse3, has("ssse3"));
  EXPECT_EQ(info.sse41, has("sse4_1"));
  EXPECT_EQ(info.sse42, has("sse4_2"));
  EXPECT_EQ(info.aes, has("aes"));
  EXPECT_EQ(info.pclmulqdq, has("pclmulqdq"));
  EXPECT_EQ(info.avx, has("avx"));
  EXPECT_EQ(info.avx2, has("avx2"));
  EXPECT_EQ(info.sha, has("sha_ni"));
  EXPECT_EQ(info.logicalCores, (uint32_t)sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GE(info.logicalCores, info.physicalCores);
  EXPECT_GE(info.frequency, 200u);

  // The two samples may fall within one tick. The load then rests on the newer sample alone, so it
  // isn't predictable, but it must lie between 0 and 100.
  JexCpuTimeSample older, newer;
  ASSERT_TRUE(info.getSystemTimes(&info, &older));
  ASSERT_TRUE(info.getSystemTimes(&info, &newer));
  EXPECT_LE(older.idleTime, older.totalTime);
  int32_t load = JexProcessorComputeLoad(&older, &newer);
  EXPECT_GE(load, 0);
  EXPECT_LE(load, 100);
  // Sized from the record, and the count passed in must not exceed that size because the sampler
  // writes up to that many entries.
  std::vector<JexCpuTimeSample> perCore(info.logicalCores);
  uint32_t count = info.logicalCores;
  ASSERT_TRUE(info.getProcessorTimes(&info, perCore.data(), &count));
  EXPECT_EQ(count, info.logicalCores);
  JexProcessorInfoRelease_(&info, allocator);
  EXPECT_EQ(allocator.Problems(), "");
}

}  // namespace
