// Processor identification: the POSIX half. The identification instruction
// through the shared reader (jexcpufeatures.h), the topology and speed from sysfs, processor times
// from /proc/stat.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "jex/os/jexallocator.h"
#include "jex/os/jexcpufeatures.h"
#include "jex/os/jexprocessor_impl.h"

namespace {

// Answers processor questions through a table of callbacks. The Machine functions ask the running
// system, kMachineProvider gathers them, and the parsers further down get file text through a
// provider's readText, so another provider can feed them other text. The topology and frequency
// readers start from the online list and build sysfs paths from its ids. Both time readers share
// ForEachTimesLine, which reads /proc/stat in one call and hands each parsed line to a lambda.
// Nothing is cached: a repeated call reads again.
void MachineCpuid(void*, uint32_t leaf, uint32_t subleaf, uint32_t registers[4]) {
  JexCpuid(leaf, subleaf, registers);
}

uint64_t MachineXgetbv(void*, uint32_t index) { return JexXgetbv(index); }

long MachineReadText(void*, const char* path, char* buffer, JexSizeT size) {
  // Even an empty file needs one byte for the terminator, so a zero size counts as failure.
  if (size == 0) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  JexSizeT length = 0;
  // One read may deliver only part of a file, so reading goes on until end of file or until one
  // byte is left for the terminator. A longer file is cut without an error and yields size - 1.
  while (length + 1 < size) {
    ssize_t n = read(fd, buffer + length, size - 1 - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return -1;
    }
    if (n == 0) break;
    length += (JexSizeT)n;
  }
  close(fd);
  buffer[length] = 0;
  return (long)length;
}

uint32_t MachineOnlineProcessorCount(void*) {
  // sysconf gives -1 on failure; callers see 0 for an unknown count.
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? (uint32_t)n : 0;
}

uint32_t MachineAffinityCount(void*) {
  // The mask is sized for the machine's processor ids; a larger one is
  // asked for while the kernel's mask does not fit (EINVAL).
  for (int processors = 1024; processors <= (1 << 16); processors *= 4) {
    // The sizes tried are 1024, 4096, 16384 and 65536 processors.
    cpu_set_t* set = CPU_ALLOC(processors);
    if (set == nullptr) return 0;
    const size_t size = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      const int n = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return n > 0 ? (uint32_t)n : 0;
    }
    // Saved first, since freeing the set may change errno.
    const int error = errno;
    CPU_FREE(set);
    if (error != EINVAL) return 0;
  }
  return 0;
}

uint32_t MachineClockTicksPerSecond(void*) {
  long n = sysconf(_SC_CLK_TCK);
  return n > 0 ? (uint32_t)n : 100;
}

const JexProcessorProvider kMachineProvider = {
    .cpuid = MachineCpuid,
    .xgetbv = MachineXgetbv,
    .readText = MachineReadText,
    .getOnlineProcessorCount = MachineOnlineProcessorCount,
    .getClockTicksPerSecond = MachineClockTicksPerSecond,
    .getAffinityCount = MachineAffinityCount,
};

const char kCpuFolder[] = "/sys/devices/system/cpu";
// More processors than any system lists; guards against a corrupt list.
const uint32_t kMaxProcessorId = 1u << 16;

// Reads a file holding one unsigned decimal number.
bool ReadNumber(const JexProcessorProvider* provider, const char* path, uint64_t* value) {
  char text[64];
  // An empty file fails here too, not just an unreadable one.
  if (provider->readText(provider->context, path, text, sizeof text) <= 0) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an older error would look
  // like one of its own.
  errno = 0;
  unsigned long long n = strtoull(text, &end, 10);
  if (end == text || errno != 0) return false;
  while (*end == '\n' || *end == ' ') ++end;
  // The number must be the whole text: "12\n" passes, "12 x" does not.
  if (*end != 0) return false;
  *value = n;
  return true;
}

// Parses a processor list such as "0-3,8,10-11\n" into ids; false when the
// text is not such a list.
bool ParseProcessorList(const char* text, std::vector<uint32_t>* ids) {
  // "0-3,8,10-11\n" appends 0, 1, 2, 3, 8, 10 and 11. On failure, ids may already hold the entries
  // before the bad one.
  const char* p = text;
  while (*p != 0 && *p != '\n') {
    char* end = nullptr;
    // strtoul would skip blanks and take a sign, so a digit is demanded first.
    if (*p < '0' || *p > '9') return false;
    unsigned long first = strtoul(p, &end, 10);
    unsigned long last = first;
    p = end;
    if (*p == '-') {
      ++p;
      if (*p < '0' || *p > '9') return false;
      last = strtoul(p, &end, 10);
      p = end;
    }
    // Checked before the loop, which bounds how many ids one range can append. A number too big
    // for strtoul comes back as ULONG_MAX and is refused here as well.
    if (first > last || last >= kMaxProcessorId) return false;
    for (unsigned long id = first; id <= last; ++id) ids->push_back((uint32_t)id);
    if (*p == ',') ++p;
  }
  return !ids->empty();
}

bool ReadOnlineProcessors(const JexProcessorProvider* provider, std::vector<uint32_t>* ids,
                          bool* present) {
  char path[128];
  char text[4096];
  snprintf(path, sizeof path, "%s/online", kCpuFolder);
  *present = provider->readText(provider->context, path, text, sizeof text) >= 0;
  // True means at least one id, which lets a caller use ids[0].
  return *present && ParseProcessorList(text, ids);
}

// Adds one "cpu..." line of /proc/stat to a sample: idle = idle + iowait,
// total = every field but the guest times (already part of user and nice).
bool ParseTimesLine(const char* line, uint32_t ticksPerSecond, JexCpuTimeSample* sample) {
  while (*line != ' ' && *line != 0) ++line;
  // Fields a shorter line lacks stay zero and add nothing to the sums.
  uint64_t fields[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int count = 0;
  const char* p = line;
  while (count < 8) {
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') break;
    char* end = nullptr;
    fields[count++] = strtoull(p, &end, 10);
    p = end;
  }
  // Idle is the fourth field, so a line with fewer says nothing useful.
  if (count < 4) return false;
  // For "cpu 10 0 20 300 5", idle is 305 and total 335. At 100 ticks per second a tick is 100000
  // units, so idleTime becomes 30500000.
  uint64_t idle = fields[3] + fields[4];
  uint64_t total = 0;
  for (int i = 0; i < 8; ++i) total += fields[i];
  // 100-nanosecond units.
  uint64_t perTick =
      ticksPerSecond != 0 && 10000000u % ticksPerSecond == 0 ? 10000000u / ticksPerSecond : 0;
  if (perTick != 0) {
    sample->idleTime = idle * perTick;
    sample->totalTime = total * perTick;
  } else {
    // Reached when a tick is no whole number of units, as at 1024 per second (9765.625).
    // Multiplying before dividing keeps the fraction, and 128 bits keep the product from
    // overflowing.
    unsigned __int128 scale = 10000000u;
    uint32_t hz = ticksPerSecond != 0 ? ticksPerSecond : 100;
    sample->idleTime = (uint64_t)((unsigned __int128)idle * scale / hz);
    sample->totalTime = (uint64_t)((unsigned __int128)total * scale / hz);
  }
  return true;
}

// Walks the complete lines of /proc/stat that start with "cpu"; the caller's
// function gets the processor index (-1 for the summary line) and the line.
template <typename F>
bool ForEachTimesLine(const JexProcessorInfo* info, F&& visit) {
  const JexProcessorProvider* provider =
      info != nullptr && info->provider != nullptr ? info->provider : &kMachineProvider;
  uint32_t processors = info != nullptr ? info->logicalCores : 0;
  // Grows with the processor count: 8 processors give 4096 + 1280 = 5376 bytes.
  JexSizeT size = 4096 + (JexSizeT)processors * 160;
  JexAllocator* allocator = JexAllocatorGetDefault();
  // A default allocator without an allocate function is bypassed, and a vector holds the text
  // instead.
  bool own = allocator->allocate != nullptr;
  std::vector<char> fallback;
  char* text = nullptr;
  if (own) {
    text = (char*)JexAllocatorAllocateArray(allocator, size, 1);
    if (text == nullptr) return false;
  } else {
    fallback.resize(size);
    text = fallback.data();
  }
  bool ok = false;
  long length = provider->readText(provider->context, "/proc/stat", text, size);
  if (length > 0) {
    uint32_t hz = provider->getClockTicksPerSecond(provider->context);
    char* line = text;
    char* stop = text + length;
    while (line < stop) {
      char* newline = (char*)memchr(line, '\n', (JexSizeT)(stop - line));
      if (newline == nullptr) break;  // a line cut by the buffer is not used
      *newline = 0;
      if (strncmp(line, "cpu", 3) == 0) {
        long index = -1;
        // "cpu12" gives 12; the summary line has a space after "cpu" and keeps -1.
        if (line[3] >= '0' && line[3] <= '9') index = strtol(line + 3, nullptr, 10);
        JexCpuTimeSample sample = {0, 0};
        if (ParseTimesLine(line, hz, &sample)) {
          // Records that some line parsed, whatever visit answers; a malformed line is merely
          // skipped.
          ok = true;
          if (!visit(index, sample)) break;
        }
      }
      line = newline + 1;
    }
  }
  // The loop leaves by break, not return, so that the buffer is released here.
  if (own) JexAllocatorDeallocate(allocator, text, size);
  return ok;
}

}  // namespace

const JexProcessorProvider* JexProcessorGetDefaultProvider_(void) { return &kMachineProvider; }

JexProcessorTopologyResult JexProcessorReadTopology_(const JexProcessorProvider* provider,
                                                     uint32_t* physicalCores,
                                                     uint32_t* logicalCores) {
  *physicalCores = 0;
  *logicalCores = 0;
  std::vector<uint32_t> ids;
  bool present = false;
  if (!ReadOnlineProcessors(provider, &ids, &present))
    return present ? JEX_PROCESSORTOPOLOGY_Failed : JEX_PROCESSORTOPOLOGY_Missing;
  std::vector<uint64_t> cores;
  cores.reserve(ids.size());
  char path[160];
  for (uint32_t id : ids) {
    uint64_t package = 0, die = 0, core = 0;
    snprintf(path, sizeof path, "%s/cpu%u/topology/physical_package_id", kCpuFolder, id);
    // Giving up midway leaves both counts at the zero set on entry.
    if (!ReadNumber(provider, path, &package)) return JEX_PROCESSORTOPOLOGY_Missing;
    snprintf(path, sizeof path, "%s/cpu%u/topology/core_id", kCpuFolder, id);
    if (!ReadNumber(provider, path, &core)) return JEX_PROCESSORTOPOLOGY_Missing;
    snprintf(path, sizeof path, "%s/cpu%u/topology/die_id", kCpuFolder, id);
    // The die id is optional; without it, package and core alone tell cores apart.
    if (!ReadNumber(provider, path, &die)) die = 0;
    // Core ids can repeat across packages, so the key joins all three: package 1, die 0, core 3
    // becomes 0x0001000000000003.
    cores.push_back(((package & 0xffff) << 48) | ((die & 0xffff) << 32) | (core & 0xffffffffu));
  }
  // std::unique drops only neighbouring duplicates, hence the sort. Four processors with keys A,
  // B, A, B count as 2 physical and 4 logical.
  std::sort(cores.begin(), cores.end());
  JexSizeT distinct = (JexSizeT)(std::unique(cores.begin(), cores.end()) - cores.begin());
  *physicalCores = (uint32_t)distinct;
  *logicalCores = (uint32_t)ids.size();
  return JEX_PROCESSORTOPOLOGY_Ok;
}

bool JexProcessorReadFrequency_(const JexProcessorProvider* provider, uint32_t* limitMhz,
                                uint32_t* maximumMhz) {
  *limitMhz = 0;
  *maximumMhz = 0;
  std::vector<uint32_t> ids;
  bool present = false;
  // The first online processor stands for the whole machine; 0 is tried when the list cannot be
  // used.
  uint32_t first = ReadOnlineProcessors(provider, &ids, &present) ? ids[0] : 0;
  char path[160];
  uint64_t khz = 0;
  bool any = false;
  snprintf(path, sizeof path, "%s/cpu%u/cpufreq/scaling_max_freq", kCpuFolder, first);
  // The file holds kHz: 3600000 becomes 3600. Either file is enough for success, and the other
  // output then stays 0.
  if (ReadNumber(provider, path, &khz) && khz / 1000 <= UINT32_MAX) {
    *limitMhz = (uint32_t)(khz / 1000);
    any = true;
  }
  snprintf(path, sizeof path, "%s/cpu%u/cpufreq/cpuinfo_max_freq", kCpuFolder, first);
  if (ReadNumber(provider, path, &khz) && khz / 1000 <= UINT32_MAX) {
    *maximumMhz = (uint32_t)(khz / 1000);
    any = true;
  }
  return any;
}

bool JexProcessorReadSystemTimes_(const JexProcessorInfo* info, JexCpuTimeSample* sample) {
  bool found = false;
  // The walk's result alone is not enough, as a processor's own line also makes it true; found
  // confirms the summary line.
  bool ok = ForEachTimesLine(info, [&](long index, const JexCpuTimeSample& s) {
    if (index != -1) return true;
    *sample = s;
    found = true;
    return false;
  });
  return ok && found;
}

bool JexProcessorReadProcessorTimes_(const JexProcessorInfo* info, JexCpuTimeSample* samples,
                                     uint32_t* count) {
  uint32_t capacity = *count;
  uint32_t filled = 0;
  // Samples are packed in file order, not placed by index: with cpu0 and cpu2 listed, samples[1]
  // belongs to processor 2.
  bool ok = ForEachTimesLine(info, [&](long index, const JexCpuTimeSample& s) {
    if (index < 0) return true;
    // A full array ends the walk and still counts as success.
    if (filled >= capacity) return false;
    samples[filled++] = s;
    return true;
  });
  *count = filled;
  return ok && filled > 0;
}
