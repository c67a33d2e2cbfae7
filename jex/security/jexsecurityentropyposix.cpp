// The entropy source on POSIX: the wall clock, the monotonic clock and the
// kernel's random generator (getrandom), in place of the system crypto
// provider.
#include <errno.h>
#include <sys/random.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "jex/security/jexsecurity.h"
#include "jex/security/jexsecurity_impl.h"
#include "jex/security/jexsecuritytesting.h"

namespace {

bool KernelRead_(void*, uint8_t* buffer, JexSizeT length) {
  while (length > 0) {
    ssize_t n = getrandom(buffer, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buffer += n;
    length -= (JexSizeT)n;
  }
  return true;
}

// The kernel source is "opened" by drawing from it once, which also waits
// until the kernel's pool is initialised.
bool KernelOpen_(void* context) {
  uint8_t probe[16];
  bool ok = KernelRead_(context, probe, sizeof(probe));
  JexSecurityClearMemory(probe, sizeof(probe));
  return ok;
}

void KernelClose_(void*) {}

const JexSecurityEntropySource kKernelSource = {
    .open = KernelOpen_,
    .close = KernelClose_,
    .read = KernelRead_,
};

std::mutex g_sourceLock;
JexSecurityEntropySource g_source = kKernelSource;
bool g_open = false;

uint64_t ClockNanoseconds_(clockid_t clock) {
  struct timespec ts;
  if (clock_gettime(clock, &ts) != 0) return 0;
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

}  // namespace

void JexSecuritySetEntropySource(const JexSecurityEntropySource* source) {
  std::lock_guard<std::mutex> lock(g_sourceLock);
  g_source = source != nullptr ? *source : kKernelSource;
}

bool JexSecurityOpenProvider(void) {
  std::lock_guard<std::mutex> lock(g_sourceLock);
  if (g_open) return true;
  g_open = g_source.open == nullptr || g_source.open(g_source.context);
  return g_open;
}

void JexSecurityCloseProvider(void) {
  std::lock_guard<std::mutex> lock(g_sourceLock);
  if (!g_open) return;
  if (g_source.close != nullptr) g_source.close(g_source.context);
  g_open = false;
}

JexSizeT JexSecurityGetEntropy(uint8_t* buffer, JexSizeT length) {
  if (buffer == nullptr) return 0;
  // Time bytes, then counter bytes, then at least one random byte.
  if (length <= 16) {
    JexSecurityClearMemory(buffer, length);
    return 0;
  }
  uint64_t wall = ClockNanoseconds_(CLOCK_REALTIME);
  uint64_t counter = ClockNanoseconds_(CLOCK_MONOTONIC);
  for (int i = 0; i < 8; ++i) {
    buffer[i] = (uint8_t)(wall >> (8 * i));
    buffer[8 + i] = (uint8_t)(counter >> (8 * i));
  }
  bool ok = counter != 0;
  {
    std::lock_guard<std::mutex> lock(g_sourceLock);
    ok = ok && g_open && g_source.read != nullptr &&
         g_source.read(g_source.context, buffer + 16, length - 16);
  }
  if (!ok) {
    JexSecurityClearMemory(buffer, length);
    return 0;
  }
  return length;
}
