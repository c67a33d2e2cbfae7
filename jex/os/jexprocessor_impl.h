// Private half of the processor module: the provider record through which
// the module reads the processor and the operating system, so that tests
// can replay the figures of recorded machines.
#ifndef JEX_OS_JEXPROCESSOR_IMPL_H
#define JEX_OS_JEXPROCESSOR_IMPL_H

#include "jex/os/jexprocessor.h"

struct JexAllocator;

typedef struct JexProcessorProvider {
  void* context;
  // Fills eax, ebx, ecx and edx of the identification instruction.
  void (*cpuid)(void* context, uint32_t leaf, uint32_t subleaf, uint32_t registers[4]);
  // Extended control register; asked only when the OS-saved-state bit is set.
  uint64_t (*xgetbv)(void* context, uint32_t index);
  // Reads up to size - 1 bytes of a system text file (sysfs, procfs) and
  // NUL-terminates them; returns the byte count, or -1 when the file cannot
  // be read.
  long (*readText)(void* context, const char* path, char* buffer, JexSizeT size);
  // Processors online now; 0 when unknown.
  uint32_t (*getOnlineProcessorCount)(void* context);
  // Clock ticks per second of the figures in /proc/stat.
  uint32_t (*getClockTicksPerSecond)(void* context);
  // Processors in the calling process's affinity mask; 0 when unknown (also
  // when the provider leaves this null).
  uint32_t (*getAffinityCount)(void* context);
} JexProcessorProvider;

// The provider that asks this machine.
const JexProcessorProvider* JexProcessorGetDefaultProvider_(void);
// Makes JexProcessorInitialize read through another provider (null: the
// machine's own). The provider must outlive the module's run.
void JexProcessorSetProvider_(const JexProcessorProvider* provider);

// Identifies the processor through a provider into a record; the per-core
// records come from the allocator. False, with nothing held, when the core
// counts cannot be established.
bool JexProcessorInfoFill_(JexProcessorInfo* info, const JexProcessorProvider* provider,
                           struct JexAllocator* allocator);
void JexProcessorInfoRelease_(JexProcessorInfo* info, struct JexAllocator* allocator);
// The processors a filled record's process may use now, read through its
// provider (the record's getUsableCount); 0 when neither the affinity mask
// nor a quota can be read.
uint32_t JexProcessorReadUsableCount_(const JexProcessorInfo* info);

// The model code of a leaf-1 signature in the vendor's table; 0 when none.
uint32_t JexProcessorFindModel_(uint32_t vendor, uint32_t signature);

// Writes the once-per-process warnings and summary lines for a record.
void JexProcessorLogInfo_(const JexProcessorInfo* info, bool warnings, bool summary);

// Operating-system figures (platform half).
typedef enum JexProcessorTopologyResult {
  JEX_PROCESSORTOPOLOGY_Ok = 0,
  JEX_PROCESSORTOPOLOGY_Missing = 1,  // the system does not describe its topology
  JEX_PROCESSORTOPOLOGY_Failed = 2    // it does, but the description is unusable
} JexProcessorTopologyResult;

JexProcessorTopologyResult JexProcessorReadTopology_(const JexProcessorProvider* provider,
                                                     uint32_t* physicalCores,
                                                     uint32_t* logicalCores);
// The first processor's frequency limit and maximum in MHz; false when the
// system gives neither.
bool JexProcessorReadFrequency_(const JexProcessorProvider* provider, uint32_t* limitMhz,
                                uint32_t* maximumMhz);
bool JexProcessorReadSystemTimes_(const JexProcessorInfo* info, JexCpuTimeSample* sample);
bool JexProcessorReadProcessorTimes_(const JexProcessorInfo* info, JexCpuTimeSample* samples,
                                     uint32_t* count);

#endif
