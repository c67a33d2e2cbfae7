// The operating system's name and version, read once and cached.
#include <atomic>

#include "jex/os/jexos.h"
#include "jex/os/jexos_impl.h"
#include "jex/utils/jexstring.h"

namespace {

// Filled on first use without a lock: concurrent first callers each ask the
// system and store the same numbers. A major of 0 means not yet known.
std::atomic<uint32_t> g_major{0}, g_minor{0}, g_build{0};

bool ReadVersion_(char* text, JexSizeT size) {
  uint32_t major = 0, minor = 0, build = 0;
  if (!JexOsReadPlatformVersion_(text, size, &major, &minor, &build)) return false;
  g_minor.store(minor, std::memory_order_relaxed);
  g_build.store(build, std::memory_order_relaxed);
  g_major.store(major, std::memory_order_release);
  return true;
}

void EnsureNumbers_() {
  if (g_major.load(std::memory_order_acquire) != 0) return;
  char text[128];
  ReadVersion_(text, sizeof text);
}

}  // namespace

const char* JexOsGetWindowsMarketingVersion(uint32_t major, uint32_t minor, uint32_t build) {
  if (major == 6) {
    if (minor == 1) return "7";
    if (minor == 2) return "8";
    if (minor == 3) return "8.1";
    return "";
  }
  if (major == 10) return build < 22000 ? "10" : "11";
  return "";
}

JexString* JexOsGetName(JexString* out) {
  if (out == nullptr) return nullptr;
  return JexStringAssignCStr(out, JexOsGetPlatformName_());
}

JexString* JexOsGetVersion(JexString* out) {
  if (out == nullptr) return nullptr;
  char text[128];
  if (!ReadVersion_(text, sizeof text)) return JexStringAssignCStr(out, "Unknown");
  return JexStringAssignCStr(out, text);
}

uint32_t JexOsGetMajorVersion(void) {
  EnsureNumbers_();
  return g_major.load(std::memory_order_acquire);
}

uint32_t JexOsGetMinorVersion(void) {
  EnsureNumbers_();
  return g_major.load(std::memory_order_acquire) ? g_minor.load(std::memory_order_relaxed) : 0;
}

uint32_t JexOsGetBuildNumber(void) {
  EnsureNumbers_();
  return g_major.load(std::memory_order_acquire) ? g_build.load(std::memory_order_relaxed) : 0;
}
