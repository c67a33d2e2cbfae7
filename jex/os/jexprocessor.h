// Processor information: vendor, model, core counts, frequency and
// instruction-set features, identified once when the library starts, and
// the samplers of processor time from which callers compute the CPU load.
#ifndef JEX_OS_JEXPROCESSOR_H
#define JEX_OS_JEXPROCESSOR_H

#include "jex/os/jextypes.h"

typedef enum JexProcessorArchitecture {
  JEX_PROCESSORARCHITECTURE_Unknown = 0,
  JEX_PROCESSORARCHITECTURE_X86 = 1,
  JEX_PROCESSORARCHITECTURE_X86_64 = 2,
  JEX_PROCESSORARCHITECTURE_Arm = 4,
  JEX_PROCESSORARCHITECTURE_Arm64 = 5
} JexProcessorArchitecture;

typedef enum JexProcessorVendor {
  JEX_PROCESSORVENDOR_Unknown = 0,
  JEX_PROCESSORVENDOR_Intel = 1,
  JEX_PROCESSORVENDOR_AMD = 2,
  JEX_PROCESSORVENDOR_ARM = 3,
  JEX_PROCESSORVENDOR_Qualcomm = 4,
  JEX_PROCESSORVENDOR_Apple = 5
} JexProcessorVendor;

// Model codes 0 to 76; JexProcessorGetModelName gives each one's name. The
// codes the signature tables produce are named here.
typedef enum JexProcessorModel {
  JEX_PROCESSORMODEL_Unknown = 0,
  JEX_PROCESSORMODEL_Intel486DX = 1,
  JEX_PROCESSORMODEL_Intel486SX = 2,
  JEX_PROCESSORMODEL_IntelDX2 = 3,
  JEX_PROCESSORMODEL_Intel486SL = 4,
  JEX_PROCESSORMODEL_IntelSX2 = 5,
  JEX_PROCESSORMODEL_IntelDX4 = 6,
  JEX_PROCESSORMODEL_IntelPentium = 7,
  JEX_PROCESSORMODEL_IntelPentiumMMX = 8,
  JEX_PROCESSORMODEL_IntelPentiumPro = 9,
  JEX_PROCESSORMODEL_IntelPentiumII = 10,
  JEX_PROCESSORMODEL_IntelCeleron = 11,
  JEX_PROCESSORMODEL_IntelEP80579 = 12,
  JEX_PROCESSORMODEL_IntelPentiumIII = 13,
  JEX_PROCESSORMODEL_IntelPentiumM = 14,
  JEX_PROCESSORMODEL_IntelCore = 15,
  JEX_PROCESSORMODEL_IntelCore2 = 16,
  JEX_PROCESSORMODEL_IntelPentium4 = 17,
  JEX_PROCESSORMODEL_IntelAtom = 18,
  JEX_PROCESSORMODEL_IntelNehalem = 19,
  JEX_PROCESSORMODEL_IntelWestmere = 20,
  JEX_PROCESSORMODEL_IntelSandyBridge = 21,
  JEX_PROCESSORMODEL_IntelIvyBridge = 22,
  JEX_PROCESSORMODEL_IntelHaswell = 23,
  JEX_PROCESSORMODEL_IntelBroadwell = 24,
  JEX_PROCESSORMODEL_IntelSkylake = 25,
  JEX_PROCESSORMODEL_IntelKabyLake = 26,
  JEX_PROCESSORMODEL_IntelCoffeeLake = 27,
  JEX_PROCESSORMODEL_IntelCannonLake = 28,
  JEX_PROCESSORMODEL_IntelIceLake = 29,
  JEX_PROCESSORMODEL_AmdK5 = 30,
  JEX_PROCESSORMODEL_AmdK6 = 31,
  JEX_PROCESSORMODEL_AmdK7 = 32,
  JEX_PROCESSORMODEL_AmdK8 = 33,
  JEX_PROCESSORMODEL_AmdK10 = 34,
  JEX_PROCESSORMODEL_AmdFusion = 35,
  JEX_PROCESSORMODEL_AmdBulldozer = 36,
  JEX_PROCESSORMODEL_AmdPiledriver = 37,
  JEX_PROCESSORMODEL_AmdSteamroller = 38,
  JEX_PROCESSORMODEL_AmdExcavator = 39,
  JEX_PROCESSORMODEL_AmdBobcat = 40,
  JEX_PROCESSORMODEL_AmdJaguar = 41,
  JEX_PROCESSORMODEL_AmdPuma = 42,
  JEX_PROCESSORMODEL_AmdRyzen = 43,
  JEX_PROCESSORMODEL_Count = 77
} JexProcessorModel;

// Processor time since boot, in 100-nanosecond units; total is kernel plus
// user time, and kernel time includes idle time.
typedef struct JexCpuTimeSample {
  uint64_t idleTime;
  uint64_t totalTime;
} JexCpuTimeSample;

typedef struct JexProcessorCoreInfo {
  uint32_t architecture;
  uint32_t vendor;
  uint32_t model;
  uint32_t frequency;  // MHz
  uint32_t coreIndex;
  uint32_t armIdentification[5];  // 0 on x86
} JexProcessorCoreInfo;

struct JexProcessorInfo;
struct JexProcessorProvider;
typedef bool (*JexProcessorSystemTimesFunc)(const struct JexProcessorInfo* info,
                                            JexCpuTimeSample* sample);
typedef bool (*JexProcessorProcessorTimesFunc)(const struct JexProcessorInfo* info,
                                               JexCpuTimeSample* samples, uint32_t* count);
typedef uint32_t (*JexProcessorUsableCountFunc)(const struct JexProcessorInfo* info);

typedef struct JexProcessorInfo {
  uint32_t architecture;  // JexProcessorArchitecture
  uint32_t vendor;        // JexProcessorVendor
  uint32_t model;         // JexProcessorModel
  uint32_t physicalCores;
  uint32_t logicalCores;
  uint32_t frequency;  // MHz
  char vendorId[13];
  char brandString[49];
  uint32_t familyId;
  uint32_t modelId;
  uint32_t stepping;
  bool hyperThreading;
  bool sse;
  bool sse2;
  bool sse3;
  bool ssse3;
  bool sse41;
  bool sse42;
  bool aes;
  bool pclmulqdq;
  bool avx;
  bool avx2;
  bool sha;
  JexProcessorCoreInfo* cores;  // logicalCores records
  JexProcessorSystemTimesFunc getSystemTimes;
  JexProcessorProcessorTimesFunc getProcessorTimes;
  // Where the samplers read the operating system's figures.
  const struct JexProcessorProvider* provider;
  // The processors the process may use now (null on a record that describes
  // a processor only: its logical cores are all usable).
  JexProcessorUsableCountFunc getUsableCount;
} JexProcessorInfo;

bool JexProcessorInitialize(void);
void JexProcessorUninitialize(void);

// The process-wide record. The first calls log unknown vendors or models
// (once, at WARNING) and the processor summary (once, at INFO), once again
// after the module was stopped and started.
const JexProcessorInfo* JexProcessorGetInfo(void);

const char* JexProcessorGetVendorName(uint32_t vendor);
const char* JexProcessorGetModelName(uint32_t model);

// CPU load in percent between two samples of the same sampler.
int32_t JexProcessorComputeLoad(const JexCpuTimeSample* older, const JexCpuTimeSample* newer);

// The processors a process on this record may keep busy at once: its
// logical cores, no more than its affinity mask holds and its control
// group's CPU quota allows (a quota of 1.5 processors counts 2), at least 1.
// Worker thread counts follow this, not the machine's cores: threads beyond
// it only wait for one another.
uint32_t JexProcessorGetUsableCores(const JexProcessorInfo* info);

// The CPU quota of the control group the process runs in, as the scheduler
// counts it: its periods so far, and those in which the group used up its
// quota and was held until the next.
typedef struct JexCpuQuotaCounts {
  uint64_t periods;
  uint64_t throttled;
} JexCpuQuotaCounts;
// The counts of the process's group of the cpu controller (cgroup v1's
// hierarchy with "cpu" among its controllers, else v2's), read through the
// record's provider (the machine's when info or its provider is null):
// false, counts untouched, when the group has no quota (v1
// cpu.cfs_quota_us of -1, v2 cpu.max of "max") or a file cannot be read.
bool JexProcessorReadCpuQuotaCounts(const JexProcessorInfo* info, JexCpuQuotaCounts* counts);
// The halves that read text: the group's path of a /proc/self/cgroup text
// (false when it names none, or a path with a ".." step or longer than
// size - 1), and nr_periods and nr_throttled of a cpu.stat text (false when
// either is missing).
bool JexProcessorParseCgroupCpuPath(const char* text, char* path, JexSizeT size, bool* v2);
bool JexProcessorParseCpuStat(const char* text, JexCpuQuotaCounts* counts);

#endif
