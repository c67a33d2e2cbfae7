// Processor identification: the portable half (signature tables, names, the
// identification steps over a provider, the load arithmetic and the log).
#include "jex/os/jexprocessor.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

#include "jex/os/jexallocator.h"
#include "jex/os/jexcpufeatures.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexprocessor_impl.h"

namespace {

// Identifies the processor once per run and afterwards works out how much of it the process may
// use. JexProcessorInitialize picks a provider and fills the static record through it; model
// lookup, topology, frequency and feature decoding all feed that one fill. JexProcessorGetInfo
// then hands out the record and logs it on the first calls whose log level is enabled. The second
// half reads the process's cgroup through the record's provider for CPU quota and throttling
// figures, which cap the usable core count. JexProcessorUninitialize frees the core records and
// resets the log flags, so a later start identifies again.
JexLogCategory g_processorCategory = JEX_LOGCATEGORY_INVALID;
// The cores pointer doubles as the "identified" mark: it is non-null only between a successful
// JexProcessorInitialize and JexProcessorUninitialize.
JexProcessorInfo g_info;
// Null selects the machine's own provider. Only JexProcessorInitialize reads this pointer;
// afterwards the record carries its own.
const JexProcessorProvider* g_provider;
std::atomic<bool> g_warningsLogged{false};
std::atomic<bool> g_summaryLogged{false};

// Indexed by JexProcessorVendor, so the order must follow that enum.
const char* const kVendorNames[] = {"Unknown", "Intel", "AMD", "ARM", "Qualcomm", "Apple"};

// Indexed by model code, in the order of JexProcessorModel. The explicit size rejects surplus
// names, but a missing one would leave a null pointer at the end without a compile error.
const char* const kModelNames[JEX_PROCESSORMODEL_Count] = {
    "Unknown",
    "Intel 486DX",
    "Intel 486SX",
    "Intel DX2",
    "Intel 486SL",
    "Intel SX2",
    "Intel DX4",
    "Intel Pentium",
    "Intel Pentium MMX",
    "Intel PentiumPro",
    "Intel PentiumII",
    "Intel Celeron",
    "Intel EP80579",
    "Intel PentiumIII",
    "Intel PentiumM",
    "Intel Core",
    "Intel Core2",
    "Intel Pentium4",
    "Intel Atom",
    "Intel Nehalem",
    "Intel Westmere",
    "Intel Sandy Bridge",
    "Intel Ivy Bridge",
    "Intel Haswell",
    "Intel Broadwell",
    "Intel Skylake",
    "Intel Kaby Lake",
    "Intel Coffee Lake",
    "Intel Cannon Lake",
    "Intel Ice Lake",
    "AMD K5",
    "AMD K6",
    "AMD K7",
    "AMD K8",
    "AMD K10",
    "AMD Fusion",
    "AMD Bulldozer",
    "AMD Piledriver",
    "AMD Steamroller",
    "AMD Excavator",
    "AMD Bobcat",
    "AMD Jaguar",
    "AMD Puma",
    "AMD Ryzen",
    "ARM Cortex-A5",
    "ARM Cortex-A7",
    "ARM Cortex-A8",
    "ARM Cortex-A9",
    "ARM Cortex-A15",
    "ARM Cortex-A17",
    "ARM Cortex-A32",
    "ARM Cortex-A35",
    "ARM Cortex-A53",
    "ARM Cortex-A55",
    "ARM Cortex-A57",
    "ARM Cortex-A72",
    "ARM Cortex-A73",
    "ARM Cortex-A75",
    "ARM Cortex-A76",
    "Qualcomm Snapdragon S1",
    "Qualcomm Snapdragon S3",
    "Qualcomm Snapdragon S4 Plus",
    "Qualcomm Snapdragon S4 Pro",
    "Qualcomm Snapdragon 820/821, little core",
    "Qualcomm Snapdragon 820/821, big core",
    "Qualcomm Snapdragon 835, little core",
    "Qualcomm Snapdragon 835, big core",
    "Apple A6",
    "Apple A7",
    "Apple A8",
    "Apple A9",
    "Apple A10",
    "Apple A11",
    "Apple A12",
    "Apple A13",
    "Apple A14",
    "Apple A15",
};

// One signature row: extended family, extended model, family, model (the raw
// fields of leaf 1's EAX) and the model code they identify.
struct ModelRow {
  // The fields stay separate and uncombined here, unlike familyId and modelId of the record, which
  // have the extended parts folded in.
  uint8_t extendedFamily;
  uint8_t extendedModel;
  uint8_t family;
  uint8_t model;
  // Indexes kModelNames and equals a JexProcessorModel value; 27, for example, is "Intel Coffee
  // Lake".
  uint8_t code;
};

// Matched in order; the first matching row wins.
const ModelRow kIntelModels[] = {
    {0, 0, 0x4, 0x0, 1},  {0, 0, 0x4, 0x1, 1},  {0, 0, 0x4, 0x2, 2},  {0, 0, 0x4, 0x3, 3},
    {0, 0, 0x4, 0x4, 4},  {0, 0, 0x4, 0x5, 5},  {0, 0, 0x4, 0x7, 3},  {0, 0, 0x4, 0x8, 6},
    {0, 0, 0x5, 0x1, 7},  {0, 0, 0x5, 0x2, 7},  {0, 0, 0x5, 0x3, 7},  {0, 0, 0x5, 0x4, 8},
    {0, 0, 0x6, 0x1, 9},  {0, 0, 0x6, 0x3, 10}, {0, 0, 0x6, 0x5, 10}, {0, 1, 0x6, 0x5, 12},
    {0, 0, 0x6, 0x6, 11}, {0, 0, 0x6, 0x7, 13}, {0, 0, 0x6, 0x8, 13}, {0, 0, 0x6, 0x9, 14},
    {0, 0, 0x6, 0xa, 13}, {0, 0, 0x6, 0xb, 13}, {0, 0, 0x6, 0xd, 14}, {0, 0, 0x6, 0xe, 15},
    {0, 0, 0x6, 0xf, 16}, {0, 1, 0x6, 0x6, 11}, {0, 1, 0x6, 0x7, 16}, {0, 0, 0xf, 0x0, 17},
    {0, 0, 0xf, 0x1, 17}, {0, 0, 0xf, 0x2, 17}, {0, 0, 0xf, 0x3, 17}, {0, 0, 0xf, 0x4, 17},
    {0, 0, 0xf, 0x6, 17}, {0, 1, 0x6, 0xc, 18}, {0, 1, 0x6, 0xa, 19}, {0, 1, 0x6, 0xd, 19},
    {0, 1, 0x6, 0xe, 19}, {0, 2, 0x6, 0xe, 19}, {0, 2, 0x6, 0xf, 20}, {0, 2, 0x6, 0xc, 20},
    {0, 2, 0x6, 0x5, 20}, {0, 2, 0x6, 0xa, 21}, {0, 2, 0x6, 0xd, 21}, {0, 3, 0x6, 0xa, 22},
    {0, 2, 0x6, 0x6, 18}, {0, 3, 0x6, 0xc, 23}, {0, 3, 0x6, 0xf, 23}, {0, 4, 0x6, 0x5, 23},
    {0, 4, 0x6, 0x6, 23}, {0, 4, 0x6, 0x7, 24}, {0, 3, 0x6, 0xd, 24}, {0, 4, 0x6, 0xf, 25},
    {0, 5, 0x6, 0xe, 25}, {0, 4, 0x6, 0xe, 25}, {0, 8, 0x6, 0xe, 26}, {0, 9, 0x6, 0xe, 27},
    {0, 6, 0x6, 0x6, 28}, {0, 7, 0x6, 0xd, 29}, {0, 7, 0x6, 0xe, 29}, {0, 3, 0x6, 0x6, 18},
    {0, 3, 0x6, 0x7, 11}, {0, 3, 0x6, 0xe, 22}, {0, 4, 0x6, 0xc, 11}, {0, 4, 0x6, 0xd, 18},
    {0, 5, 0x6, 0xc, 11}, {0, 5, 0x6, 0xf, 18}, {0, 7, 0x6, 0xa, 11},
};
// The row count is pinned, so adding or dropping a row means changing this number too. The AMD
// table is guarded in the same way.
static_assert(sizeof kIntelModels / sizeof kIntelModels[0] == 67, "Intel signature rows");

const ModelRow kAmdModels[] = {
    {0, 0, 0x5, 0x0, 30}, {0, 0, 0x5, 0x1, 30}, {0, 0, 0x5, 0x2, 30}, {0, 0, 0x5, 0x6, 31},
    {0, 0, 0x5, 0x7, 31}, {0, 0, 0x5, 0x8, 31}, {0, 0, 0x5, 0x9, 31}, {0, 0, 0x5, 0xd, 31},
    {0, 0, 0x6, 0x2, 32}, {0, 0, 0x6, 0x3, 32}, {0, 0, 0x6, 0x4, 32}, {0, 0, 0x6, 0x6, 32},
    {0, 0, 0x6, 0x8, 32}, {0, 0, 0xf, 0x4, 33}, {0, 0, 0xf, 0x5, 33}, {0, 2, 0xf, 0xb, 33},
    {0, 2, 0xf, 0xc, 33}, {0, 2, 0xf, 0xf, 33}, {0, 4, 0xf, 0x3, 33}, {0, 6, 0xf, 0xb, 33},
    {1, 0, 0xf, 0x2, 34}, {1, 0, 0xf, 0x4, 34}, {1, 0, 0xf, 0x6, 34}, {1, 0, 0xf, 0x8, 34},
    {1, 0, 0xf, 0xa, 34}, {3, 0, 0xf, 0x1, 35}, {5, 0, 0xf, 0x1, 40}, {6, 0, 0xf, 0x1, 36},
    {6, 0, 0xf, 0x2, 37}, {6, 1, 0xf, 0x0, 37}, {6, 1, 0xf, 0x3, 37}, {6, 3, 0xf, 0x0, 38},
    {6, 6, 0xf, 0x0, 39}, {6, 6, 0xf, 0x5, 39}, {7, 0, 0xf, 0x0, 41}, {7, 3, 0xf, 0x0, 42},
    {8, 0, 0xf, 0x1, 43}, {8, 0, 0xf, 0x8, 43}, {8, 1, 0xf, 0x1, 43},
};
static_assert(sizeof kAmdModels / sizeof kAmdModels[0] == 39, "AMD signature rows");

// Positions in the register arrays that the provider's cpuid fills.
enum : int { kEax = 0, kEbx = 1, kEcx = 2, kEdx = 3 };

inline bool Bit(uint32_t word, unsigned bit) { return ((word >> bit) & 1u) != 0; }

// Physical cores from the identification instruction alone, for systems that
// do not describe their topology: Intel packages report logical processors
// per package (L) and, from leaf 4, cores per package (C).
bool CountCoresFromIdentification(const JexProcessorProvider* provider, uint32_t vendor,
                                  uint32_t maxLeaf, const uint32_t leaf1[4], uint32_t* physical,
                                  uint32_t* logical) {
  *logical = provider->getOnlineProcessorCount(provider->context);
  *physical = *logical;
  // For other vendors every online processor counts as a physical core, since the leaves read
  // below are interpreted for Intel only.
  if (vendor != JEX_PROCESSORVENDOR_Intel) return *logical != 0;
  // Leaf 1 EBX bits 23 to 16 hold the logical processors per package.
  uint32_t perPackage = (leaf1[kEbx] >> 16) & 0xff;
  uint32_t coresPerPackage = 0;
  if (maxLeaf >= 4) {
    // Leaf 4 may be asked only when leaf 0 reported it. Without it coresPerPackage stays 0 and
    // physical remains equal to logical.
    uint32_t leaf4[4] = {0, 0, 0, 0};
    provider->cpuid(provider->context, 4, 0, leaf4);
    // EAX bits 31 to 26 hold the core count less one, hence the + 1; a field of 7 means 8 cores.
    coresPerPackage = ((leaf4[kEax] >> 26) & 0x3f) + 1;
  }
  // With L = 16 and C = 8 there are 2 threads per core, so 16 online processors give 8 physical
  // cores. A count that does not divide evenly is refused rather than rounded.
  if (perPackage != 0 && coresPerPackage != 0) {
    if (perPackage % coresPerPackage != 0) return false;
    // At least 1: a nonzero perPackage smaller than coresPerPackage has a remainder and was
    // refused above, so the divisions below cannot be by zero.
    uint32_t threadsPerCore = perPackage / coresPerPackage;
    if (*logical % threadsPerCore != 0) return false;
    *physical = *logical / threadsPerCore;
  }
  // An online count of 0 means the provider does not know it, and no core count can be built on
  // that.
  return *logical != 0 && *physical != 0;
}

// Leaves brand as an empty string when the processor has no brand leaves; otherwise writes at most
// 48 characters and the terminator.
void ReadBrandString(const JexProcessorProvider* provider, char brand[49]) {
  brand[0] = 0;
  uint32_t top[4] = {0, 0, 0, 0};
  provider->cpuid(provider->context, 0x80000000u, 0, top);
  // Leaf 0x80000000 returns the highest extended leaf. The text is spread over 0x80000002 to
  // 0x80000004, so all three must exist.
  if (top[kEax] < 0x80000004u) return;
  char raw[49];
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t regs[4] = {0, 0, 0, 0};
    provider->cpuid(provider->context, 0x80000002u + i, 0, regs);
    // Each leaf yields 16 characters in the order EAX, EBX, ECX, EDX, which is the array's order,
    // so the registers are copied as they lie.
    memcpy(raw + 16 * i, regs, 16);
  }
  // The text can fill all 48 bytes without a terminator. This one bounds both the space skipping
  // and strlen below.
  raw[48] = 0;
  const char* start = raw;
  while (*start == ' ') ++start;
  memmove(brand, start, strlen(start) + 1);
}

}  // namespace

// Splits the signature into its raw fields and scans the vendor's table for an exact match of all
// four. Intel signature 0x906EA gives extended family 0, extended model 9, family 6 and model 0xE,
// which is code 27. The stepping, here 0xA, takes no part.
uint32_t JexProcessorFindModel_(uint32_t vendor, uint32_t signature) {
  const ModelRow* rows = nullptr;
  // For any other vendor count stays 0, so the loop never touches the null rows and the result is
  // Unknown.
  JexSizeT count = 0;
  if (vendor == JEX_PROCESSORVENDOR_Intel) {
    rows = kIntelModels;
    count = sizeof kIntelModels / sizeof kIntelModels[0];
  } else if (vendor == JEX_PROCESSORVENDOR_AMD) {
    rows = kAmdModels;
    count = sizeof kAmdModels / sizeof kAmdModels[0];
  }
  uint32_t extendedFamily = (signature >> 20) & 0xff;
  uint32_t extendedModel = (signature >> 16) & 0xf;
  uint32_t family = (signature >> 8) & 0xf;
  uint32_t model = (signature >> 4) & 0xf;
  for (JexSizeT i = 0; i < count; ++i) {
    const ModelRow& row = rows[i];
    if (row.extendedFamily == extendedFamily && row.extendedModel == extendedModel &&
        row.family == family && row.model == model)
      return row.code;
  }
  return JEX_PROCESSORMODEL_Unknown;
}

const char* JexProcessorGetVendorName(uint32_t vendor) {
  // Checked against the table's size, so a value outside the enum yields "Unknown" instead of a
  // read past the end.
  if (vendor < sizeof kVendorNames / sizeof kVendorNames[0]) return kVendorNames[vendor];
  return "Unknown";
}

const char* JexProcessorGetModelName(uint32_t model) {
  if (model < JEX_PROCESSORMODEL_Count) return kModelNames[model];
  return "Unknown";
}

// older must be the earlier sample: the differences are unsigned and would wrap if the two were
// swapped.
int32_t JexProcessorComputeLoad(const JexCpuTimeSample* older, const JexCpuTimeSample* newer) {
  uint64_t idle = newer->idleTime - older->idleTime;
  uint64_t total = newer->totalTime - older->totalTime;
  // No time passed between the samples, so the newer one's totals since boot stand in and the
  // result is the average load since then. If these are 0 as well, the load is 0.
  if (total == 0) {
    idle = newer->idleTime;
    total = newer->totalTime;
    if (total == 0) return 0;
  }
  // Adding total / 2 rounds the idle share to the nearest percent. With idle 25 of total 200,
  // (2500 + 100) / 200 is 13 and the load is 87.
  return (int32_t)(100 - (idle * 100 + total / 2) / total);
}

bool JexProcessorInfoFill_(JexProcessorInfo* info, const JexProcessorProvider* provider,
                           JexAllocator* allocator) {
  // Clearing first leaves cores null on every failure path below, so JexProcessorInfoRelease_ on a
  // record whose fill failed frees nothing.
  memset(info, 0, sizeof *info);
  // The pointer is kept for the later samplers and quota reads, so the provider must live as long
  // as the record is used.
  info->provider = provider;

  uint32_t leaf0[4] = {0, 0, 0, 0};
  provider->cpuid(provider->context, 0, 0, leaf0);
  uint32_t maxLeaf = leaf0[kEax];
  // The vendor text comes in the order EBX, EDX, ECX, not in register order: "Genu", "ineI",
  // "ntel".
  memcpy(info->vendorId, &leaf0[kEbx], 4);
  memcpy(info->vendorId + 4, &leaf0[kEdx], 4);
  memcpy(info->vendorId + 8, &leaf0[kEcx], 4);
  info->vendorId[12] = 0;
  if (strcmp(info->vendorId, "GenuineIntel") == 0)
    info->vendor = JEX_PROCESSORVENDOR_Intel;
  else if (strcmp(info->vendorId, "AuthenticAMD") == 0)
    info->vendor = JEX_PROCESSORVENDOR_AMD;
  else
    info->vendor = JEX_PROCESSORVENDOR_Unknown;
  info->architecture = JEX_PROCESSORARCHITECTURE_X86_64;

  uint32_t leaf1[4] = {0, 0, 0, 0};
  // If leaf 1 is not available the signature and feature words stay 0, which matches no table row
  // and so leaves the model Unknown.
  if (maxLeaf >= 1) provider->cpuid(provider->context, 1, 0, leaf1);
  info->model = JexProcessorFindModel_(info->vendor, leaf1[kEax]);

  uint32_t physical = 0, logical = 0;
  // Only Missing falls back to the identification instruction. A topology that is present but
  // unusable fails the whole fill instead of being replaced by an estimate.
  switch (JexProcessorReadTopology_(provider, &physical, &logical)) {
    case JEX_PROCESSORTOPOLOGY_Ok:
      break;
    case JEX_PROCESSORTOPOLOGY_Missing:
      if (!CountCoresFromIdentification(provider, info->vendor, maxLeaf, leaf1, &physical,
                                        &logical)) {
        JEX_LOG_ERROR(g_processorCategory,
                      "Cannot establish the core counts: %u logical, %u physical", logical,
                      physical);
        return false;
      }
      break;
    case JEX_PROCESSORTOPOLOGY_Failed:
      JEX_LOG_ERROR(g_processorCategory, "Cannot read the processor topology");
      return false;
  }
  // Catches an Ok result that still carries a zero count. Later steps rely on both counts being
  // nonzero, among them the size of the core array.
  if (physical == 0 || logical == 0) {
    JEX_LOG_ERROR(g_processorCategory, "Cannot establish the core counts: %u logical, %u physical",
                  logical, physical);
    return false;
  }
  info->physicalCores = physical;
  info->logicalCores = logical;

  uint32_t limit = 0, maximum = 0;
  uint32_t frequency = 0;
  // The limit is preferred over the hardware maximum, and a limit of 0 counts as not given.
  if (JexProcessorReadFrequency_(provider, &limit, &maximum))
    frequency = limit != 0 ? limit : maximum;
  // Never below 200 MHz, which is also the value when the system gives no frequency at all.
  info->frequency = frequency < 200 ? 200 : frequency;

  uint32_t eax = leaf1[kEax], edx = leaf1[kEdx];
  uint32_t family = (eax >> 8) & 0xf;
  uint32_t model = (eax >> 4) & 0xf;
  uint32_t extendedFamily = (eax >> 20) & 0xff;
  uint32_t extendedModel = (eax >> 16) & 0xf;
  // The extended fields count for every Intel processor and for AMD from
  // family 15 on (adding an extended family of 0 changes nothing).
  bool extended = family > 14 || info->vendor != JEX_PROCESSORVENDOR_AMD;
  // AMD signature 0x800F11 has family 15 and extended family 8, giving family ID 23 and model ID
  // 1. Intel 0x906EA gives family 6 and model 0xE + 0x90 = 0x9E.
  if (extended) {
    family += extendedFamily;
    model += extendedModel << 4;
  }
  info->familyId = family;
  info->modelId = model;
  info->stepping = eax & 0xf;

  uint32_t leaf7[4] = {0, 0, 0, 0};
  // Leaf 7 stays zero when the processor does not report it, so the features decoded from it read
  // as absent.
  if (maxLeaf >= 7) provider->cpuid(provider->context, 7, 0, leaf7);
  // Bit 28 alone is not enough, because packages with several cores but one thread each may set it
  // too. The counts must also show two logical processors per core.
  info->hyperThreading = Bit(edx, 28) && logical == 2 * physical;
  info->sse = Bit(edx, 25);
  // The extensions as the shared reader decodes them; the extended control
  // register is asked only when the system saves extended state.
  uint64_t xcr0 = JexCpuHasXsave(leaf1) ? provider->xgetbv(provider->context, 0) : 0;
  // The decoder gets xcr0 as well as the leaves because AVX needs the operating system to save the
  // wider registers, not just a processor that has them.
  uint32_t features = JexCpuDecodeFeatures(leaf1, leaf7, xcr0);
  info->sse2 = (features & JEX_CPU_SSE2) != 0;
  info->sse3 = (features & JEX_CPU_SSE3) != 0;
  info->ssse3 = (features & JEX_CPU_SSSE3) != 0;
  info->sse41 = (features & JEX_CPU_SSE41) != 0;
  info->sse42 = (features & JEX_CPU_SSE42) != 0;
  info->aes = (features & JEX_CPU_AESNI) != 0;
  info->pclmulqdq = (features & JEX_CPU_PCLMUL) != 0;
  info->sha = (features & JEX_CPU_SHA) != 0;
  info->avx = (features & JEX_CPU_AVX) != 0;
  info->avx2 = (features & JEX_CPU_AVX2) != 0;
  ReadBrandString(provider, info->brandString);

  JexSizeT bytes;
  if (!JexAllocatorArrayBytes(allocator, logical, sizeof(JexProcessorCoreInfo), 0, &bytes)) {
    JEX_LOG_ERROR(g_processorCategory, "No allocator for %u core records", logical);
    return false;
  }
  // From here the record owns the array. logicalCores must not change afterwards, because the
  // release computes the size to give back from it.
  info->cores = (JexProcessorCoreInfo*)JexAllocatorAllocate(allocator, bytes);
  if (info->cores == nullptr) {
    JEX_LOG_ERROR(g_processorCategory, "Allocation of %u core records failed", logical);
    return false;
  }
  // Every core starts as a copy of the package-wide figures, so a record filled here describes
  // identical cores.
  for (uint32_t i = 0; i < logical; ++i) {
    JexProcessorCoreInfo* core = &info->cores[i];
    memset(core, 0, sizeof *core);
    core->architecture = info->architecture;
    core->vendor = info->vendor;
    core->model = info->model;
    core->frequency = info->frequency;
    core->coreIndex = i;
  }
  info->getSystemTimes = JexProcessorReadSystemTimes_;
  info->getProcessorTimes = JexProcessorReadProcessorTimes_;
  info->getUsableCount = JexProcessorReadUsableCount_;
  return true;
}

// The allocator must be the one the record was filled with. Clearing the pointer makes a second
// release harmless and marks the global record as not identified.
void JexProcessorInfoRelease_(JexProcessorInfo* info, JexAllocator* allocator) {
  if (info->cores != nullptr)
    JexAllocatorDeallocate(allocator, info->cores,
                           (JexSizeT)info->logicalCores * sizeof(JexProcessorCoreInfo));
  info->cores = nullptr;
}

void JexProcessorLogInfo_(const JexProcessorInfo* info, bool warnings, bool summary) {
  bool x86 = info->architecture == JEX_PROCESSORARCHITECTURE_X86 ||
             info->architecture == JEX_PROCESSORARCHITECTURE_X86_64;
  // The messages speak of x86 vendor IDs and signatures, so records of other architectures get no
  // warnings.
  if (warnings && x86) {
    if (info->vendor == JEX_PROCESSORVENDOR_Unknown)
      JEX_LOG_WARNING(g_processorCategory, "Unknown x86 processor vendor: vendor ID \"%s\"",
                      info->vendorId);
    if (info->model == JEX_PROCESSORMODEL_Unknown)
      JEX_LOG_WARNING(g_processorCategory,
                      "Unknown x86 processor model: vendor ID \"%s\" (%s), family ID %#x, "
                      "model ID %#x, brand string \"%s\"",
                      info->vendorId, JexProcessorGetVendorName(info->vendor), info->familyId,
                      info->modelId, info->brandString);
  }
  if (summary) {
    JEX_LOG_INFO(g_processorCategory, "Processor: %s, %u logical cores (%u phys), %u MHz",
                 JexProcessorGetModelName(info->model), info->logicalCores, info->physicalCores,
                 info->frequency);
    // Per-core lines are written only if some core differs from the record, and then for all
    // cores. A core frequency or model of 0 means not known and does not count as a difference.
    bool differs = false;
    for (uint32_t i = 0; info->cores != nullptr && i < info->logicalCores; ++i) {
      const JexProcessorCoreInfo* core = &info->cores[i];
      if ((core->frequency != 0 && core->frequency != info->frequency) ||
          (core->model != 0 && core->model != info->model))
        differs = true;
    }
    // differs can be true only if cores was non-null, so this loop needs no null check of its own.
    for (uint32_t i = 0; differs && i < info->logicalCores; ++i)
      JEX_LOG_INFO(g_processorCategory, "Core %u: %s, %u MHz", info->cores[i].coreIndex,
                   JexProcessorGetModelName(info->cores[i].model), info->cores[i].frequency);
  }
}

// Takes effect at the next JexProcessorInitialize that really identifies; while a record is held,
// that call returns early and the old provider stays in use.
void JexProcessorSetProvider_(const JexProcessorProvider* provider) { g_provider = provider; }

bool JexProcessorInitialize(void) {
  if (g_info.cores != nullptr) return true;  // already identified
  // Registered before the fill because the fill logs its errors under this category.
  g_processorCategory = JexLogRegisterCategory("JexProcessor", "Processor and CPU information");
  if (g_processorCategory == JEX_LOGCATEGORY_INVALID) return false;
  const JexProcessorProvider* provider = g_provider != nullptr ? g_provider
                                                               : JexProcessorGetDefaultProvider_();
  if (!JexProcessorInfoFill_(&g_info, provider, JexAllocatorGetDefault())) {
    // Returns to the state before the call. cores is still null, so a later call tries again from
    // the start.
    g_processorCategory = JEX_LOGCATEGORY_INVALID;
    return false;
  }
  return true;
}

// The core records handed out through JexProcessorGetInfo die here, although the record's address
// stays the same. Its other fields keep their values until the next fill clears them.
void JexProcessorUninitialize(void) {
  JexProcessorInfoRelease_(&g_info, JexAllocatorGetDefault());
  g_processorCategory = JEX_LOGCATEGORY_INVALID;
  // Started again, the module identifies the processor again and logs
  // what it found once more, into that run's log.
  g_warningsLogged.store(false, std::memory_order_release);
  g_summaryLogged.store(false, std::memory_order_release);
}

// The plain load keeps later calls cheap, and the exchange lets just one of several concurrent
// callers log. The level is tested before the exchange, so a disabled level does not use up the
// message: it is still written once the level is enabled.
const JexProcessorInfo* JexProcessorGetInfo(void) {
  if (!g_warningsLogged.load(std::memory_order_acquire) &&
      JexLogIsEnabled(JEX_LOGLEVEL_WARNING, g_processorCategory) &&
      !g_warningsLogged.exchange(true))
    JexProcessorLogInfo_(&g_info, true, false);
  if (!g_summaryLogged.load(std::memory_order_acquire) &&
      JexLogIsEnabled(JEX_LOGLEVEL_INFO, g_processorCategory) && !g_summaryLogged.exchange(true))
    JexProcessorLogInfo_(&g_info, false, true);
  return &g_info;
}

namespace {

// The value of a "key value" line of a text; false when no line has the key.
bool StatValue_(const char* text, const char* key, uint64_t* value) {
  const size_t n = strlen(key);
  for (const char* line = text; line != nullptr && *line != 0;) {
    const char* end = strchr(line, '\n');
    // The space after the key is required, so a longer key that merely begins with this one does
    // not match.
    if (strncmp(line, key, n) == 0 && line[n] == ' ') {
      uint64_t v = 0;
      const char* d = line + n + 1;
      // The first line with the key decides: if no digit follows, the search ends in failure and
      // no later line is tried.
      if (*d < '0' || *d > '9') return false;
      for (; *d >= '0' && *d <= '9'; ++d) {
        // Tested before multiplying, with room for a last digit of 9, so v * 10 + digit cannot
        // wrap. The few values just below the 64-bit maximum are refused along with the larger
        // ones.
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + (uint64_t)(*d - '0');
      }
      *value = v;
      return true;
    }
    line = end != nullptr ? end + 1 : nullptr;
  }
  return false;
}

// Whether the comma-separated controller list [from, to) holds name.
bool HasController_(const char* from, const char* to, const char* name) {
  const size_t n = strlen(name);
  while (from < to) {
    const char* comma = (const char*)memchr(from, ',', (size_t)(to - from));
    const char* end = comma != nullptr ? comma : to;
    // Lengths must agree as well as characters, so "cpu" is found in "cpu,cpuacct" but not in
    // "cpuset" or "cpuacct" alone.
    if ((size_t)(end - from) == n && strncmp(from, name, n) == 0) return true;
    from = end + 1;
  }
  return false;
}

}  // namespace

// Each line reads "id:controllers:path". "4:cpu,cpuacct:/a" gives "/a" with v2 false, and "0::/b"
// gives "/b" with v2 true. On failure v2 is left alone, but path may already have been written.
bool JexProcessorParseCgroupCpuPath(const char* text, char* path, JexSizeT size, bool* v2) {
  if (text == nullptr || path == nullptr || size == 0) return false;
  const char* found = nullptr;
  const char* foundEnd = nullptr;
  bool foundV2 = false;
  for (const char* line = text; *line != 0;) {
    const char* end = strchr(line, '\n');
    if (end == nullptr) end = line + strlen(line);
    const char* first = (const char*)memchr(line, ':', (size_t)(end - line));
    // Only the first two colons separate fields; any further colon belongs to the path.
    const char* second = first != nullptr ? (const char*)memchr(first + 1, ':', (size_t)(end - first - 1))
                                          : nullptr;
    if (second != nullptr) {
      if (HasController_(first + 1, second, "cpu")) {
        found = second + 1;  // v1's cpu hierarchy wins over v2's
        foundEnd = end;
        foundV2 = false;
        break;
      }
      // The v2 line has ID 0 and an empty controller list. It is only remembered, and the scan
      // goes on, because a v1 line with the cpu controller may still follow.
      if (first - line == 1 && line[0] == '0' && second == first + 1 && found == nullptr) {
        found = second + 1;
        foundEnd = end;
        foundV2 = true;
      }
    }
    line = *end != 0 ? end + 1 : end;
  }
  if (found == nullptr || *found != '/') return false;
  const size_t n = (size_t)(foundEnd - found);
  // The terminator needs a byte too: a path of 511 characters just fits a 512-byte buffer. Longer
  // ones are refused, since a cut path would name a different group.
  if (n + 1 > size) return false;
  memcpy(path, found, n);
  path[n] = 0;
  // The path is appended to the mount folder, where a ".." step would lead out of the group's
  // place. Only whole steps count, so "/a..b" passes while "/../a" and "/a/.." do not.
  for (const char* p = path; (p = strstr(p, "..")) != nullptr; p += 2)
    if ((p == path || p[-1] == '/') && (p[2] == '/' || p[2] == 0)) return false;
  *v2 = foundV2;
  return true;
}

bool JexProcessorParseCpuStat(const char* text, JexCpuQuotaCounts* counts) {
  // Parsed into a local first, so the caller's counts stay untouched if only one of the two keys
  // is found.
  JexCpuQuotaCounts c = {0, 0};
  if (text == nullptr || !StatValue_(text, "nr_periods", &c.periods) ||
      !StatValue_(text, "nr_throttled", &c.throttled))
    return false;
  *counts = c;
  return true;
}

namespace {

// The folder of the process's group of the cpu controller ("" tail for the
// hierarchy's root), read through the provider.
bool CpuGroupFolder_(const JexProcessorProvider* provider, char* folder, JexSizeT size, bool* v2) {
  char text[4096];
  char group[512];
  if (provider->readText(provider->context, "/proc/self/cgroup", text, sizeof text) <= 0 ||
      !JexProcessorParseCgroupCpuPath(text, group, sizeof group, v2))
    return false;
  // A group at the root of the hierarchy is "/": no doubled slash.
  const char* tail = strcmp(group, "/") == 0 ? "" : group;
  // v1 keeps the cpu controller in a hierarchy of its own, while v2 has a single tree directly
  // under the mount folder.
  const char* root = *v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/cpu";
  const int n = snprintf(folder, size, "%s%s", root, tail);
  // snprintf returns the length it needed, so a result of size or more means the folder was cut
  // and must not be used.
  return n > 0 && (JexSizeT)n < size;
}

const JexProcessorProvider* ProviderOf_(const JexProcessorInfo* info) {
  // The fallback is the machine's provider, not one set through JexProcessorSetProvider_.
  return info != nullptr && info->provider != nullptr ? info->provider
                                                      : JexProcessorGetDefaultProvider_();
}

// Reads one file of the group's folder; false when it cannot be read.
bool ReadGroupFile_(const JexProcessorProvider* provider, const char* folder, const char* name,
                    char* text, JexSizeT size) {
  char file[704];
  const int n = snprintf(file, sizeof file, "%s/%s", folder, name);
  // An empty file counts as unreadable too, because readText must return more than 0.
  return n > 0 && (JexSizeT)n < sizeof file &&
         provider->readText(provider->context, file, text, size) > 0;
}

// The group's quota in processors, rounded up; 0 when it has none or it
// cannot be read (v2's cpu.max "quota period", v1's cfs_quota_us over
// cfs_period_us).
uint32_t QuotaProcessors_(const JexProcessorProvider* provider) {
  char folder[640];
  bool v2 = false;
  if (!CpuGroupFolder_(provider, folder, sizeof folder, &v2)) return 0;
  char text[64];
  long long quota = 0, period = 0;
  if (v2) {
    // A group without a quota has "max" as the first word, which is not a number; sscanf then
    // converts nothing and the result is 0, no quota.
    if (!ReadGroupFile_(provider, folder, "cpu.max", text, sizeof text) ||
        sscanf(text, "%lld %lld", &quota, &period) != 2)
      return 0;
  } else {
    if (!ReadGroupFile_(provider, folder, "cpu.cfs_quota_us", text, sizeof text) ||
        sscanf(text, "%lld", &quota) != 1 ||
        !ReadGroupFile_(provider, folder, "cpu.cfs_period_us", text, sizeof text) ||
        sscanf(text, "%lld", &period) != 1)
      return 0;
  }
  // "max" and -1 are no quota; so is a quota too large to count.
  if (quota <= 0 || period <= 0 || quota / period >= (1 << 20)) return 0;
  // Rounds up: 150000 over 100000 gives 249999 / 100000 = 2, and 50000 over 100000 gives 1, so a
  // positive quota never turns into the 0 that means none.
  return (uint32_t)((quota + period - 1) / period);
}

}  // namespace

bool JexProcessorReadCpuQuotaCounts(const JexProcessorInfo* info, JexCpuQuotaCounts* counts) {
  const JexProcessorProvider* provider = ProviderOf_(info);
  if (provider == nullptr || provider->readText == nullptr) return false;
  char folder[640];
  bool v2 = false;
  if (!CpuGroupFolder_(provider, folder, sizeof folder, &v2)) return false;
  char text[4096];
  if (!ReadGroupFile_(provider, folder, v2 ? "cpu.max" : "cpu.cfs_quota_us", text, sizeof text))
    return false;
  // Looked at before cpu.stat, since that file can exist for a group without a quota and its
  // counts would then say nothing about one. The same buffer is reused for it below.
  if (v2 ? strncmp(text, "max", 3) == 0 : strncmp(text, "-1", 2) == 0) return false;
  if (!ReadGroupFile_(provider, folder, "cpu.stat", text, sizeof text)) return false;
  return JexProcessorParseCpuStat(text, counts);
}

uint32_t JexProcessorReadUsableCount_(const JexProcessorInfo* info) {
  const JexProcessorProvider* provider = ProviderOf_(info);
  if (provider == nullptr) return 0;
  uint32_t n = provider->getAffinityCount != nullptr ? provider->getAffinityCount(provider->context)
                                                     : 0;
  const uint32_t quota = provider->readText != nullptr ? QuotaProcessors_(provider) : 0;
  // The smaller known figure wins: 8 processors in the mask and a quota of 2 give 2. With the mask
  // unknown (n is 0) the quota stands alone.
  if (quota != 0 && (n == 0 || quota < n)) n = quota;
  return n;
}

// Asks the provider anew at each call, so a changed affinity mask or quota shows up without
// identifying again.
uint32_t JexProcessorGetUsableCores(const JexProcessorInfo* info) {
  if (info == nullptr) return 1;
  uint32_t n = info->logicalCores != 0 ? info->logicalCores : 1;
  const uint32_t usable = info->getUsableCount != nullptr ? info->getUsableCount(info) : 0;
  // A usable count of 0 means unknown and leaves the logical core count in force. The count can
  // lower the result but never raise it above the record's cores.
  if (usable != 0 && usable < n) n = usable;
  return n;
}
