// Monotonic clock dispatch, the test clock and the duration printer.
#include "jex/os/jextime.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "jex/os/jextime_impl.h"

namespace {

// A replaced clock is rare and only used by tests; the plain load keeps the
// production path a single predictable branch.
std::atomic<JexTimeClockFunc> g_clock{nullptr};
std::atomic<JexTime> g_testNow{0};

// "\xC2\xB5s" is MICRO SIGN followed by s.
const char* const kMicroSign = "\xC2\xB5s";
std::atomic<const char*> g_microUnit{kMicroSign};

// The time this thread holds, and how deeply its holds nest. Initial-exec:
// the library is loaded with the program, and every clock reading passes
// here.
struct HeldTime_ {
  int depth;
  JexTime now;
};
__attribute__((tls_model("initial-exec"))) thread_local HeldTime_ t_held = {0, 0};

JexTime TestClockNow_(void) { return g_testNow.load(std::memory_order_acquire); }

// Three significant digits of a whole number w with a remainder r (0..999)
// of the next smaller unit.
void FormatFraction_(unsigned w, unsigned r, const char* unit, char* buffer, JexSizeT size) {
  if (w >= 100)
    snprintf(buffer, size, "%u %s", w, unit);
  else if (w < 10)
    snprintf(buffer, size, "%u.%02u %s", w, r / 10, unit);
  else
    snprintf(buffer, size, "%u.%u %s", w, r / 100, unit);
}

}  // namespace

bool JexTimeInitialize(void) {
  if (!JexTimeCheckSystemClock_()) return false;
  // A Unix-like shell renders UTF-8; elsewhere keep to ASCII.
  if (getenv("SHELL") == nullptr) g_microUnit.store("us", std::memory_order_relaxed);
  return true;
}

JexTime JexTimeReadMonotonicClock(void) {
  JexTimeClockFunc clock = g_clock.load(std::memory_order_acquire);
  if (__builtin_expect(clock != nullptr, 0)) return clock();
  return JexTimeGetSystemMonotonicTime_();
}

JexTime JexTimeGetCurrentMonotonicTime(void) {
  if (t_held.depth != 0) return t_held.now;
  return JexTimeReadMonotonicClock();
}

JexTime JexTimeHoldMonotonicTime(void) {
  if (t_held.depth++ == 0) t_held.now = JexTimeReadMonotonicClock();
  return t_held.now;
}

void JexTimeReleaseMonotonicTime(void) {
  if (t_held.depth > 0) --t_held.depth;
}

JexTimeClockFunc JexTimeSetMonotonicClock(JexTimeClockFunc clock) {
  return g_clock.exchange(clock, std::memory_order_acq_rel);
}

void JexTimeTestClockStart(JexTime now) {
  g_testNow.store(now, std::memory_order_release);
  JexTimeSetMonotonicClock(TestClockNow_);
}

void JexTimeTestClockAdvance(JexTime delta) {
  if (delta > 0) g_testNow.fetch_add(delta, std::memory_order_acq_rel);
}

void JexTimeTestClockSet(JexTime now) {
  JexTime current = g_testNow.load(std::memory_order_acquire);
  while (now > current &&
         !g_testNow.compare_exchange_weak(current, now, std::memory_order_acq_rel)) {
  }
}

void JexTimeTestClockStop(void) { JexTimeSetMonotonicClock(nullptr); }

const char* JexTimeGetMicroSecondUnit(void) { return g_microUnit.load(std::memory_order_relaxed); }

char* JexTimeFormatDuration(JexTime nanoseconds, char* buffer, JexSizeT size) {
  if (buffer == nullptr || size == 0) return buffer;
  char* out = buffer;
  // The magnitude of the most negative value still fits an unsigned word.
  uint64_t n = (uint64_t)nanoseconds;
  if (nanoseconds < 0) {
    n = 0 - n;
    if (size < 2) {
      buffer[0] = '\0';
      return buffer;
    }
    *out++ = '-';
    --size;
  }
  const uint64_t us = 1000, ms = 1000 * us, s = 1000 * ms, minute = 60 * s, hour = 60 * minute,
                 day = 24 * hour;
  if (n < us)
    snprintf(out, size, "%u ns", (unsigned)n);
  else if (n < ms)
    FormatFraction_((unsigned)(n / us), (unsigned)(n % us), JexTimeGetMicroSecondUnit(), out, size);
  else if (n < s)
    FormatFraction_((unsigned)(n / ms), (unsigned)(n % ms / us), "ms", out, size);
  else if (n < minute)
    FormatFraction_((unsigned)(n / s), (unsigned)(n % s / ms), "s", out, size);
  else if (n < hour)
    snprintf(out, size, "%u m %u s", (unsigned)(n / minute), (unsigned)(n % minute / s));
  else if (n < day)
    snprintf(out, size, "%u h %u m", (unsigned)(n / hour), (unsigned)(n % hour / minute));
  else if (n < 100 * day)
    snprintf(out, size, "%u d %u h", (unsigned)(n / day), (unsigned)(n % day / hour));
  else
    snprintf(out, size, "%u d", (unsigned)(n / day));
  return buffer;
}
