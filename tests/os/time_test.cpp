// Calendar time text, the date check, durations, the test clock and the
// thread's CPU clock.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <random>
#include <string>
#include <thread>

#include "jex/os/jexgregoriantime.h"
#include "jex/os/jexthreadcputime.h"
#include "jex/os/jextime.h"

namespace {

// The fraction is split in two: .123456789 is millisecond 123 and nanosecond 456789, the latter
// counting only what is left below a millisecond. The offset is in seconds, positive for "+". For
// refused texts the numbers are not compared.
struct ParseCase {
  const char* text;
  bool ok;
  unsigned millisecond;
  unsigned nanosecond;
  int offset;
};

TEST(GregorianTime, ParseTable) {
  // The rows fix the grammar: second 60 is accepted, digits after the ninth are dropped, one space
  // may precede the offset but not two, and a zone is required. Offsets add up as in -023015: 2 *
  // 3600 + 30 * 60 + 15 = 9015, negated.
  const ParseCase cases[] = {
      {"2024-02-29T12:00:00Z", true, 0, 0, 0},
      {"2023-02-29T12:00:00Z", false, 0, 0, 0},
      {"2100-02-29T12:00:00Z", false, 0, 0, 0},
      {"2000-02-29T12:00:00Z", true, 0, 0, 0},
      {"2024-04-31T12:00:00Z", false, 0, 0, 0},
      {"2024-04-30T12:00:00Z", true, 0, 0, 0},
      {"2024-01-01T24:00:00Z", false, 0, 0, 0},
      {"2024-01-01T23:60:00Z", false, 0, 0, 0},
      {"2024-12-31T23:59:60Z", true, 0, 0, 0},
      {"2024-12-31T23:59:61Z", false, 0, 0, 0},
      {"2024-13-01T00:00:00Z", false, 0, 0, 0},
      {"2024-00-01T00:00:00Z", false, 0, 0, 0},
      {"2024-01-00T00:00:00Z", false, 0, 0, 0},
      {"2024-01-01 10:00:00Z", true, 0, 0, 0},
      {"2024-01-01T10:00:00.5+02", true, 500, 0, 7200},
      {"2024-01-01T10:00:00.5+0230", true, 500, 0, 9000},
      {"2024-01-01T10:00:00.5-023015", true, 500, 0, -9015},
      {"2024-01-01T10:00:00.5 +02:30", true, 500, 0, 9000},
      {"2024-01-01T10:00:00.5+02:30:15", true, 500, 0, 9015},
      {"2024-01-01T10:00:00.5  +02:30", false, 0, 0, 0},
      {"2024-01-01T10:00:00.123456789Z", true, 123, 456789, 0},
      {"2024-01-01T10:00:00.1234567891234Z", true, 123, 456789, 0},
      {"2024-01-01T10:00:00.000001Z", true, 0, 1000, 0},
      {"2024-01-01T10:00:00.Z", true, 0, 0, 0},
      {"2024-01-01T10:00:00", false, 0, 0, 0},
      {"2024-01-01T10:00:00+023", false, 0, 0, 0},
      {"2024-01-01T10:00:00+2", false, 0, 0, 0},
      {"2024-01-01T10:00:00Zx", false, 0, 0, 0},
      {"2024-01-01T10:00:00+02:30x", false, 0, 0, 0},
      {"2024-01-01T10:00:00+02:3", false, 0, 0, 0},
      {"2024-01-01X10:00:00Z", false, 0, 0, 0},
      {"24-01-01T10:00:00Z", false, 0, 0, 0},
      {"2024-1-01T10:00:00Z", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    JexGregorianTime t;
    // Filled with a non-zero pattern so that a field the parser forgets to set does not pass as 0.
    memset(&t, 0xAB, sizeof t);
    JexGregorianTime* r = JexGregorianTimeConstructFromCStr(&t, c.text);
    ASSERT_EQ(r != nullptr, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r, &t);
    EXPECT_EQ(t.millisecond, c.millisecond);
    EXPECT_EQ(t.nanosecond, c.nanosecond);
    EXPECT_EQ(t.offset, c.offset);
    // The parser does not work out the weekday: 2024-02-29 was a Thursday, and the field is still
    // 0.
    EXPECT_EQ(t.dayOfWeek, 0);
  }
}

// Random times against glibc: the parser must read back what strftime
// wrote, and the printer must write what strftime writes.
TEST(GregorianTime, AgreesWithGlibcForRandomTimes) {
  // The fixed seed gives the same sequence in every run, so a failing time comes up again.
  std::mt19937_64 random(12345);
  for (int i = 0; i < 2000; ++i) {
    // Years 1 to 9999.
    time_t t = (time_t)(random() % 315537897600LL) - 62135596800LL;
    unsigned nanoseconds = (unsigned)(random() % 1000000000);
    struct tm tm;
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    char base[64];
    ASSERT_GT(strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm), 0u);
    if (tm.tm_year + 1900 < 1000) continue;  // %Y does not pad to four digits
    char text[96];
    snprintf(text, sizeof text, "%s.%09uZ", base, nanoseconds);
    SCOPED_TRACE(text);
    JexGregorianTime g;
    ASSERT_NE(JexGregorianTimeConstructFromCStr(&g, text), nullptr);
    // struct tm counts years from 1900 and months from 0, while JexGregorianTime holds both as
    // written.
    EXPECT_EQ(g.year, tm.tm_year + 1900);
    EXPECT_EQ(g.month, tm.tm_mon + 1);
    EXPECT_EQ(g.day, tm.tm_mday);
    EXPECT_EQ(g.hour, tm.tm_hour);
    EXPECT_EQ(g.minute, tm.tm_min);
    EXPECT_EQ(g.second, tm.tm_sec);
    // Joins the two parts again: 123 * 1000000 + 456789 = 123456789.
    EXPECT_EQ(g.millisecond * 1000000u + g.nanosecond, nanoseconds);

    char expected[96], printed[96];
    strftime(base, sizeof base, "%Y-%m-%d %H:%M:%S", &tm);
    // The integer division cuts instead of rounding, and the printer has to do the same: 999999999
    // ns prints as .999.
    snprintf(expected, sizeof expected, "%s.%03u", base, nanoseconds / 1000000);
    ASSERT_NE(JexGregorianTimeToCStr(&g, printed, sizeof printed), nullptr);
    EXPECT_STREQ(printed, expected);

    // From the system clock's representation (about 1678 to 2262) the same
    // fields come back.
    if (t < -9000000000LL || t > 9000000000LL) continue;
    // Within the limits above, the seconds times 1000000000 stay below 9.0e18 plus a fraction,
    // which fits a signed 64-bit count.
    JexGregorianTime s;
    ASSERT_NE(
        JexGregorianTimeConstructFromSystemTime(&s, (JexTime)t * 1000000000 + nanoseconds, false),
        nullptr);
    // Compares whole records, so the fields not checked above, offset and dayOfWeek, must agree
    // between the two constructors as well.
    EXPECT_EQ(memcmp(&s, &g, sizeof s), 0);
  }
}

// The date check agrees with glibc's normalisation: a valid date survives
// timegm unchanged.
TEST(GregorianTime, CheckAgreesWithTimegm) {
  std::mt19937 random(777);
  for (int i = 0; i < 20000; ++i) {
    // Days go up to 31 in every month so that impossible dates turn up too, and the years 1600 to
    // 2499 include centuries with and without a leap day.
    unsigned year = 1600 + random() % 900, month = 1 + random() % 12, day = 1 + random() % 31;
    struct tm tm = {};
    tm.tm_year = (int)year - 1900;
    tm.tm_mon = (int)month - 1;
    tm.tm_mday = (int)day;
    tm.tm_hour = 12;
    timegm(&tm);
    // An impossible date is moved by timegm: 31 April becomes 1 May, so the day no longer matches
    // and the check has to refuse it.
    bool expected = tm.tm_mday == (int)day && tm.tm_mon == (int)month - 1;
    EXPECT_EQ(JexGregorianTimeCheck(year, month, day, 12, 0, 0, 0), expected)
        << year << "-" << month << "-" << day;
  }
  // The last argument is the whole fraction in nanoseconds, up to 999999999, not the remainder
  // below a millisecond that the record stores.
  EXPECT_TRUE(JexGregorianTimeCheck(2024, 1, 1, 23, 59, 60, 999999999));
  EXPECT_FALSE(JexGregorianTimeCheck(2024, 1, 1, 24, 0, 0, 0));
  EXPECT_FALSE(JexGregorianTimeCheck(2024, 1, 1, 0, 60, 0, 0));
  EXPECT_FALSE(JexGregorianTimeCheck(2024, 1, 1, 0, 0, 61, 0));
  EXPECT_FALSE(JexGregorianTimeCheck(2024, 1, 1, 0, 0, 0, 1000000000));
  EXPECT_FALSE(JexGregorianTimeCheck(2024, 0, 1, 0, 0, 0, 0));
  EXPECT_FALSE(JexGregorianTimeCheck(2024, 13, 1, 0, 0, 0, 0));
  EXPECT_FALSE(JexGregorianTimeCheck(2024, 1, 0, 0, 0, 0, 0));
  // JexTimeFieldsValid follows the same calendar and is also given negative fields, which it must
  // refuse.
  EXPECT_TRUE(JexTimeFieldsValid(2024, 2, 29, 0, 0, 0, 0));
  EXPECT_FALSE(JexTimeFieldsValid(2024, 2, 29, -1, 0, 0, 0));
  EXPECT_FALSE(JexTimeFieldsValid(2024, 2, 29, 0, 0, 0, -1));
  EXPECT_FALSE(JexTimeFieldsValid(2023, 2, 29, 0, 0, 0, 0));
}

TEST(GregorianTime, PrintWithOffset) {
  JexGregorianTime t;
  ASSERT_NE(JexGregorianTimeConstructFromCStr(&t, "2024-01-01T10:00:00.5-023015"), nullptr);
  char buffer[64];
  ASSERT_NE(JexGregorianTimeToCStrWithOffset(&t, buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(buffer, "2024-01-01 10:00:00.500 -02:30:15");
  // Changing the offset alters only the printed suffix; the clock fields are not shifted. 19800 is
  // 5 * 3600 + 30 * 60, so +05:30, and the offset's seconds appear only when they are not 0.
  t.offset = 0;
  ASSERT_NE(JexGregorianTimeToCStrWithOffset(&t, buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(buffer, "2024-01-01 10:00:00.500 +00:00");
  t.offset = 19800;
  ASSERT_NE(JexGregorianTimeToCStrWithOffset(&t, buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(buffer, "2024-01-01 10:00:00.500 +05:30");
  ASSERT_NE(JexGregorianTimeToCStr(&t, buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(buffer, "2024-01-01 10:00:00.500");
  // Exactly fitting and one byte short.
  EXPECT_NE(JexGregorianTimeToCStr(&t, buffer, 24), nullptr);
  // The text has 23 characters and needs a 24th byte for the terminator; with the offset it is 30
  // and 31. Too small a buffer gives null, not a shortened text as with durations.
  EXPECT_EQ(JexGregorianTimeToCStr(&t, buffer, 23), nullptr);
  EXPECT_NE(JexGregorianTimeToCStrWithOffset(&t, buffer, 31), nullptr);
  EXPECT_EQ(JexGregorianTimeToCStrWithOffset(&t, buffer, 30), nullptr);
}

TEST(GregorianTime, LocalTimeCarriesTheZoneOffset) {
  const char* old = getenv("TZ");
  // Copied because setenv may invalidate the text that getenv returned; afterwards the old pointer
  // is only tested for null.
  std::string saved = old ? old : "";
  // POSIX zone strings count westwards, so the minus sign means five and a half hours ahead of
  // UTC.
  setenv("TZ", "XST-05:30", 1);
  tzset();
  JexGregorianTime t;
  // 2024-01-01 00:00:00 UTC.
  ASSERT_NE(JexGregorianTimeConstructFromSystemTime(&t, 1704067200LL * 1000000000 + 7000123, true),
            nullptr);
  char buffer[64];
  JexGregorianTimeToCStrWithOffset(&t, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "2024-01-01 05:30:00.007 +05:30");
  // The 7000123 ns passed in split into 7 ms, printed above, and 123 ns.
  EXPECT_EQ(t.nanosecond, 123u);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // Puts the C library's zone back as well, so that later tests do not run in this one.
  tzset();
}

// The text is copied into the returned string before the local buffer goes away.
std::string Duration(JexTime n) {
  char buffer[64];
  return JexTimeFormatDuration(n, buffer, sizeof buffer);
}

TEST(Duration, Table) {
  // The unit may be plain "us" or the micro sign in UTF-8, so the expected texts are built from
  // the one in use.
  std::string us = JexTimeGetMicroSecondUnit();
  ASSERT_TRUE(us == "us" || us == "\xC2\xB5s");
  // Below a minute three significant digits are shown, cut and not rounded: 999999 gives 999 and
  // 59999999999 gives 59.9 s. From a minute on there are two whole units, and from 100 days only
  // days. INT64_MIN is included because its magnitude does not fit a JexTime.
  struct {
    JexTime n;
    std::string text;
  } cases[] = {
      {0, "0 ns"},
      {999, "999 ns"},
      {1000, "1.00 " + us},
      {1500, "1.50 " + us},
      {-1500, "-1.50 " + us},
      {12345, "12.3 " + us},
      {999999, "999 " + us},
      {1000000, "1.00 ms"},
      {12345678, "12.3 ms"},
      {123456789, "123 ms"},
      {1000000000, "1.00 s"},
      {59999999999, "59.9 s"},
      {60000000000, "1 m 0 s"},
      {3599999999999, "59 m 59 s"},
      {3661000000000, "1 h 1 m"},
      {86400000000000, "1 d 0 h"},
      {100 * 86400000000000, "100 d"},
      {99 * 86400000000000 + 23 * 3600000000000, "99 d 23 h"},
      {INT64_MAX, "106751 d"},
      {INT64_MIN, "-106751 d"},
  };
  for (const auto& c : cases) EXPECT_EQ(Duration(c.n), c.text) << c.n;
}

TEST(Duration, CutToTheBuffer) {
  // Room for three characters and the terminator, so "123 ms" is cut after the digits.
  char buffer[4];
  EXPECT_EQ(JexTimeFormatDuration(123456789, buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "123");
  EXPECT_EQ(JexTimeFormatDuration(-999, buffer, 3), buffer);
  EXPECT_STREQ(buffer, "-9");
  EXPECT_EQ(JexTimeFormatDuration(-999, buffer, 1), buffer);
  EXPECT_STREQ(buffer, "");
  // With size 0 not even a terminator may be written; the marker shows that the buffer was left
  // alone.
  buffer[0] = 'x';
  EXPECT_EQ(JexTimeFormatDuration(5, buffer, 0), buffer);
  EXPECT_EQ(buffer[0], 'x');
}

TEST(Duration, MicroSecondUnitFollowsShell) {
  // Initialisation picks "us" without a SHELL and leaves the choice alone
  // otherwise; both texts are what the duration printer uses.
  const char* shell = getenv("SHELL");
  std::string saved = shell ? shell : "";
  // Must come before the initialisation, which looks at SHELL to choose the unit.
  unsetenv("SHELL");
  ASSERT_TRUE(JexTimeInitialize());
  EXPECT_STREQ(JexTimeGetMicroSecondUnit(), "us");
  EXPECT_EQ(Duration(2000), "2.00 us");
  // Only the environment is restored; nothing here puts back an earlier unit.
  if (shell) setenv("SHELL", saved.c_str(), 1);
}

// A clock's reading in nanoseconds.
JexTime Clock(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  // The cast comes before the multiplication so that it is done in JexTime.
  return (JexTime)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

TEST(MonotonicClock, NeverGoesBack) {
  ASSERT_TRUE(JexTimeInitialize());
  JexTime previous = JexTimeGetCurrentMonotonicTime();
  for (int i = 0; i < 10000; ++i) {
    JexTime now = JexTimeGetCurrentMonotonicTime();
    // Equal readings are allowed, since two calls may fall on the same tick.
    ASSERT_GE(now, previous);
    previous = now;
  }
  // The same clock as CLOCK_MONOTONIC: a reading lies between two readings
  // of it taken before and after (no time limit: a loaded machine may stop
  // the test for any while).
  JexTime before = Clock(CLOCK_MONOTONIC);
  JexTime now = JexTimeGetCurrentMonotonicTime();
  JexTime after = Clock(CLOCK_MONOTONIC);
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(SystemClock, MatchesRealtime) {
  JexTime before = Clock(CLOCK_REALTIME);
  JexTime now = JexTimeGetCurrentSystemTime();
  JexTime after = Clock(CLOCK_REALTIME);
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// The calling thread's CPU clock: CLOCK_THREAD_CPUTIME_ID (a reading lies
// between two taken around it), untouched by a scripted monotonic clock,
// and a thread's own: one that sleeps runs less than the time it slept,
// however busy the machine (a wait for a core only lengthens the sleep).
TEST(ThreadCpuClock, CountsOnlyTheTimeTheThreadRan) {
  JexTime before = Clock(CLOCK_THREAD_CPUTIME_ID);
  JexTime now = JexTimeGetCurrentThreadCpuTime();
  JexTime after = Clock(CLOCK_THREAD_CPUTIME_ID);
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  // If the CPU clock followed the script it would now read 1000; it must carry on from the real
  // reading instead.
  JexTimeTestClockStart(1000);
  JexTime scripted = JexTimeGetCurrentThreadCpuTime();
  EXPECT_GE(scripted, after);
  JexTimeTestClockAdvance(JEX_TIME_NANOSECONDS_PER_SECOND);
  EXPECT_GE(JexTimeGetCurrentThreadCpuTime(), scripted);
  // The script is stopped here so that it does not reach later tests.
  JexTimeTestClockStop();
  // Plain variables are enough because they are read after the join. The -1 makes the first check
  // fail if the thread never stored its result.
  JexTime ran = -1, slept = 0;
  std::thread sleeper([&] {
    // The CPU time is read first here and last below, so its interval encloses the measured sleep.
    // It must still come out shorter, because about 50 ms of it use no CPU.
    const JexTime start = JexTimeGetCurrentThreadCpuTime(), from = Clock(CLOCK_MONOTONIC);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    slept = Clock(CLOCK_MONOTONIC) - from;
    ran = JexTimeGetCurrentThreadCpuTime() - start;
  });
  sleeper.join();
  EXPECT_GE(ran, 0);
  EXPECT_LT(ran, slept);
}

// The replacement clock is a plain function without a context argument, so its time has to live in
// a global.
JexTime g_fixed = 42;
JexTime FixedClock() { return g_fixed; }

TEST(MonotonicClock, ReplacedAndTestClocks) {
  g_fixed = 42;
  // Returns the clock that was set before, null if there was none, so this relies on no earlier
  // test leaving a replacement behind.
  EXPECT_EQ(JexTimeSetMonotonicClock(FixedClock), nullptr);
  EXPECT_EQ(JexTimeGetCurrentMonotonicTime(), 42);
  g_fixed = 43;
  // The changed value shows that the function is called for each reading, not just when it is set.
  EXPECT_EQ(JexTimeGetCurrentMonotonicTime(), 43);
  // Null brings back the built-in clock and hands out the one being removed.
  EXPECT_EQ(JexTimeSetMonotonicClock(nullptr), FixedClock);

  JexTimeTestClockStart(1000);
  EXPECT_EQ(JexTimeGetCurrentMonotonicTime(), 1000);
  JexTimeTestClockAdvance(250);
  EXPECT_EQ(JexTimeGetCurrentMonotonicTime(), 1250);
  JexTimeTestClockAdvance(-5);  // never backwards
  // Both this and the step of -5 would end below 1250, so the clock ignores them and stays there.
  JexTimeTestClockSet(1100);
  EXPECT_EQ(JexTimeGetCurrentMonotonicTime(), 1250);
  JexTimeTestClockSet(5000);
  EXPECT_EQ(JexTimeGetCurrentMonotonicTime(), 5000);
  JexTimeTestClockStop();
  // The real monotonic clock is far beyond 5000 ns, so a larger reading shows that the script is
  // no longer in force.
  EXPECT_GT(JexTimeGetCurrentMonotonicTime(), 5000);
}

// A held time is what every reading on the holding thread returns, through
// nested holds, until the outermost release; the clock itself, and other
// threads, still move.
TEST(MonotonicClock, HeldTime) {
  JexTimeTestClockStart(1000);
  EXPECT_EQ(JexTimeHoldMonotonicTime(), 1000);
  JexTimeTestClockAdvance(10);
  EXPECT_EQ(JexTimeGetCurrentMonotonicTime(), 1000);
  // This call goes past the hold to the clock itself: 1000 + 10.
  EXPECT_EQ(JexTimeReadMonotonicClock(), 1010);
  JexTime other = 0;
  // The hold belongs to the thread that took it, so a new thread sees the moving clock. Joining
  // first makes the plain variable readable here.
  std::thread([&] { other = JexTimeGetCurrentMonotonicTime(); }).join();
  EXPECT_EQ(other, 1010);
  EXPECT_EQ(JexTimeHoldMonotonicTime(), 1000);  // an inner hold keeps the outer time
  JexTimeTestClockAdvance(10);
  // Ends the inner hold only, so the outer 1000 still applies although the clock has reached 1020.
  JexTimeReleaseMonotonicTime();
  EXPECT_EQ(JexTimeGetCurrentMonotonicTime(), 1000);
  JexTimeReleaseMonotonicTime();
  EXPECT_EQ(JexTimeGetCurrentMonotonicTime(), 1020);
  JexTimeReleaseMonotonicTime();  // one release too many changes nothing
  // If the surplus release had been counted, this hold would not take effect properly; it has to
  // start afresh at the current 1020.
  EXPECT_EQ(JexTimeHoldMonotonicTime(), 1020);
  JexTimeReleaseMonotonicTime();
  JexTimeTestClockAdvance(5);
  // With no hold left the reading follows the clock again: 1020 + 5.
  EXPECT_EQ(JexTimeGetCurrentMonotonicTime(), 1025);
  JexTimeTestClockStop();
}

}  // namespace
