/*
 * Checks the date-time type, which ties calendar fields and a zone to an instant in nanoseconds,
 * together with the sets, vectors and weekday codes around it. Most tests build a value from text
 * or fields, change it, and compare both the text and the instant, since either can be right while
 * the other is wrong. Fields may lie beyond what a 64-bit instant can hold, and then the instant
 * reads JEX_TIME_INFINITE. The daylight saving tests depend on the process-wide TZ setting, which
 * their fixture sets up and clears.
 */
#include "jex/calendar/jexdatetime.h"

#include <set>
#include <string>

#include "calendartest.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace jexdatetime_test {

namespace {

constexpr JexTime kSecond = 1000000000LL;
constexpr JexTime kHour = 3600 * kSecond;

using DateTimeTest = CalendarTest;

TEST_F(DateTimeTest, TextReaderAcceptsAndRefuses) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // The reader is strict and does not normalise: 29 February 2023, hour 24 and second 60 are
  // refused rather than rolled over. A lower-case z, separators, a sign in the year and trailing
  // characters are refused too.
  const Case cases[] = {
      {"20240229T120000Z", true},
      {"20230229T120000Z", false},
      {"20231301T000000", false},
      {"20230101T240000", false},
      {"20230101T000060", false},
      {"20230101T000000z", false},
      {"2023-01-01T00:00:00Z", false},
      {"20230101", false},
      {"20230101X000000", false},
      {"2023010-T000000", false},
      {"", false},
      {"20230101T000000ZZ", false},
      {"-0230101T000000", false},
      {"20230101T000000", true},
  };
  for (const Case& c : cases) {
    JexDateTime dt;
    JexDateTime* built = JexDateTimeConstructCStr(&dt, c.text, nullptr);
    EXPECT_EQ(built != nullptr, c.accepted) << c.text;
    if (built != nullptr) {
      EXPECT_EQ(Text(&dt), c.text);
      JexDateTimeDestruct(&dt);
    }
  }
}

TEST_F(DateTimeTest, TextTakesTheZoneOrBecomesUtcOrStaysFloating) {
  JexTimezone plusTwo;
  ASSERT_NE(JexFixedTimezoneConstruct(&plusTwo, 2 * kHour, JexMemoryGetAllocator()), nullptr);
  JexDateTime dt;
  ASSERT_NE(JexDateTimeConstructCStr(&dt, "20250101T100000", &plusTwo), nullptr);
  EXPECT_EQ(JexDateTimeGetTime(&dt), Instant("20250101T080000Z"));
  EXPECT_FALSE(JexDateTimeIsFloating(&dt));
  EXPECT_EQ(Text(&dt), "20250101T100000");
  // The Z in the text overrides the +2 zone the value had, so it is now a UTC value.
  ASSERT_TRUE(JexDateTimeSetCStr(&dt, "20250101T100000Z"));
  EXPECT_TRUE(JexDateTimeIsUtc(&dt));
  EXPECT_EQ(Text(&dt), "20250101T100000Z");
  // A refused text restores every member.
  EXPECT_FALSE(JexDateTimeSetCStr(&dt, "20250230T100000"));
  EXPECT_EQ(Text(&dt), "20250101T100000Z");
  JexDateTimeDestruct(&dt);

  ASSERT_NE(JexDateTimeConstructCStr(&dt, "20250101T100000", nullptr), nullptr);
  EXPECT_TRUE(JexDateTimeIsFloating(&dt));
  // A floating value counts as UTC for its instant, yet it has no real offset: GetUtcOffset
  // answers JEX_TIME_INFINITE to mark this, while the raw offset is a plain 0 fit for arithmetic.
  EXPECT_TRUE(JexDateTimeIsUtc(&dt));
  EXPECT_EQ(JexDateTimeGetUtcOffset(&dt), JEX_TIME_INFINITE);
  EXPECT_EQ(JexDateTimeGetRawUtcOffset(&dt), 0);
  EXPECT_EQ(Text(&dt), "20250101T100000");
  JexDateTimeDestruct(&dt);
  JexTimezoneDestruct(&plusTwo);
}

TEST_F(DateTimeTest, NormalisationRollsFieldsOver) {
  struct Case {
    int32_t y, mo, d, h, mi, s, ns;
    const char* expected;
    int32_t expectedNs;
  };
  // Unlike the text reader, construction from fields rolls excess over. Day 0 of March 2024 is 29
  // February, 30 February 2023 is 30 - 28 = 2 March, and nanosecond -1 borrows a second and leaves
  // 999999999. The rows with a million days show that fields normalise even where no 64-bit
  // instant exists.
  const Case cases[] = {
      {2023, 13, 1, 0, 0, 0, 0, "20240101T000000Z", 0},
      {2024, 3, 0, 0, 0, 0, 0, "20240229T000000Z", 0},
      {1970, 1, 1, -1, 0, 0, 0, "19691231T230000Z", 0},
      {1970, 1, 1, 0, 0, 0, -1, "19691231T235959Z", 999999999},
      {2023, 2, 30, 0, 0, 0, 0, "20230302T000000Z", 0},
      {2000, 1, 1000000, 0, 0, 0, 0, "47371127T000000Z", 0},
      {2000, 1, -1000000, 0, 0, 0, 0, "-0738-02-02", 0},
  };
  for (const Case& c : cases) {
    JexDateTime dt;
    ASSERT_NE(JexDateTimeConstruct(&dt, c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns, JexTimezoneGetUtc()),
              nullptr);
    // A leading '-' marks the row whose year is negative. It is compared field by field, and its
    // text in the table serves as a label.
    if (c.expected[0] != '-') {
      EXPECT_EQ(Text(&dt), c.expected);
    } else {
      EXPECT_EQ(dt.year, -738);
      EXPECT_EQ(dt.month, 2);
      EXPECT_EQ(dt.day, 2);
    }
    EXPECT_EQ(JexDateTimeGetField(&dt, JEX_DATETIMEFIELD_Nanosecond), c.expectedNs);
    JexDateTimeDestruct(&dt);
  }
}

TEST_F(DateTimeTest, InstantsToFieldsAndBackOverTheWholeRange) {
  // Every 997 days from 1677 to 2262, fields from an instant read back to
  // the same instant, and the day after a date is the next date.
  JexTime day = 86400LL * 1000000000LL;
  JexTime first = Instant("16770922T000000Z"), last = Instant("22620410T000000Z");
  // The extra 12345 ns makes the time of day drift, so the nanosecond field is exercised as well
  // and not just midnights.
  JexTime step = 997 * day + 12345;
  // Stopping one step short of last keeps t += step from overflowing, because last lies less than
  // two days before the end of the 64-bit range.
  for (JexTime t = first; t < last - step; t += step) {
    JexDateTime dt;
    ASSERT_NE(JexDateTimeConstructFromWall(&dt, t, JexTimezoneGetUtc()), nullptr);
    ASSERT_GE(dt.month, 1);
    ASSERT_LE(dt.month, 12);
    ASSERT_GE(dt.day, 1);
    ASSERT_LE(dt.day, JexCalendarDaysInMonth(dt.month, dt.year)) << dt.year << "-" << dt.month;
    JexDateTime again;
    ASSERT_NE(JexDateTimeConstruct(&again, dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second,
                                   dt.nanosecond, JexTimezoneGetUtc()),
              nullptr);
    ASSERT_EQ(JexDateTimeGetTime(&again), t) << Text(&dt);
    JexDateTimeDestruct(&again);
    JexDateTimeDestruct(&dt);
  }
  EXPECT_EQ(UtcText(Instant("19110112T005527Z")), "19110112T005527Z");
  EXPECT_EQ(UtcText(Instant("17000301T000000Z")), "17000301T000000Z");
}

TEST_F(DateTimeTest, LeapYearsAndWeekNumbers) {
  EXPECT_FALSE(JexCalendarIsLeapYear(1900));
  EXPECT_FALSE(JexCalendarIsLeapYear(2100));
  EXPECT_TRUE(JexCalendarIsLeapYear(2000));
  EXPECT_TRUE(JexCalendarIsLeapYear(2024));
  struct Case {
    const char* text;
    int32_t dayOfWeek, weekOfYear, weekOfMonth, dayOfYear;
  };
  // Weeks start on Monday and the first needs at least 4 days. 1 January 2021 is a Friday, so its
  // week has 3 days in the new year: it belongs to week 53 of the old one and is week 0 of its
  // month. 30 December 2024 already falls in week 1 of 2025.
  const Case cases[] = {
      {"19700101T000000Z", 4, 1, 1, 1},   {"20210101T000000Z", 5, 53, 0, 1},
      {"20241230T000000Z", 1, 1, 5, 365}, {"20240601T000000Z", 6, 22, 0, 153},
      {"20260101T000000Z", 4, 1, 1, 1},   {"20271231T000000Z", 5, 52, 5, 365},
  };
  for (const Case& c : cases) {
    JexDateTime dt;
    ASSERT_NE(JexDateTimeConstructCStr(&dt, c.text, nullptr), nullptr);
    EXPECT_EQ(JexDateTimeGetField(&dt, JEX_DATETIMEFIELD_DayOfWeek), c.dayOfWeek) << c.text;
    EXPECT_EQ(JexDateTimeGetField(&dt, JEX_DATETIMEFIELD_WeekOfYear), c.weekOfYear) << c.text;
    EXPECT_EQ(JexDateTimeGetField(&dt, JEX_DATETIMEFIELD_WeekOfMonth), c.weekOfMonth) << c.text;
    EXPECT_EQ(JexDateTimeGetField(&dt, JEX_DATETIMEFIELD_DayOfYear), c.dayOfYear) << c.text;
    JexDateTimeDestruct(&dt);
  }
}

TEST_F(DateTimeTest, RangeEndsKeepFieldsWithoutAnInstant) {
  JexTestLogCapture log("info@JexCalendar");
  JexDateTime dt;
  // The largest 64-bit nanosecond count falls at 23:47:16.85 on this day, so second 16 has an
  // instant and second 17 has none. At the lower end the limit is 00:12:43.15, so second 44 fits
  // and 43 does not.
  ASSERT_NE(JexDateTimeConstructCStr(&dt, "22620411T234716Z", nullptr), nullptr);
  EXPECT_NE(JexDateTimeGetTime(&dt), JEX_TIME_INFINITE);
  ASSERT_TRUE(JexDateTimeAdd(&dt, JEX_DATETIMEFIELD_Second, 1));
  EXPECT_EQ(JexDateTimeGetTime(&dt), JEX_TIME_INFINITE);
  EXPECT_EQ(JexDateTimeGetField(&dt, JEX_DATETIMEFIELD_Second), 17);
  EXPECT_GE(
      log.Count(
          JEX_LOGLEVEL_INFO,
          "Can't set wall time for time 2262-04-11 23:47:17.000000000 with offset 0: would wrap"),
      1)
      << log.Dump();
  JexDateTimeDestruct(&dt);
  ASSERT_NE(JexDateTimeConstructCStr(&dt, "16770921T001244Z", nullptr), nullptr);
  EXPECT_NE(JexDateTimeGetTime(&dt), JEX_TIME_INFINITE);
  ASSERT_TRUE(JexDateTimeAdd(&dt, JEX_DATETIMEFIELD_Second, -1));
  EXPECT_EQ(JexDateTimeGetTime(&dt), JEX_TIME_INFINITE);
  // Comparison still works on the fields carried to UTC.
  JexDateTime other;
  ASSERT_NE(JexDateTimeConstructCStr(&other, "20000101T000000Z", nullptr), nullptr);
  EXPECT_TRUE(JexDateTimeLess(&dt, &other));
  EXPECT_FALSE(JexDateTimeLess(&other, &dt));
  JexDateTimeDestruct(&other);
  JexDateTimeDestruct(&dt);
}

TEST_F(DateTimeTest, ArithmeticAndMaxima) {
  JexDateTime dt;
  ASSERT_NE(JexDateTimeConstructCStr(&dt, "20230131T000000Z", nullptr), nullptr);
  // The month is added first and the day rolled over afterwards, not clamped: 31 February is 3
  // March in 2023 and 2 March in the leap year 2024.
  ASSERT_TRUE(JexDateTimeAdd(&dt, JEX_DATETIMEFIELD_Month, 1));
  EXPECT_EQ(Text(&dt), "20230303T000000Z");
  ASSERT_TRUE(JexDateTimeSetCStr(&dt, "20240131T000000Z"));
  ASSERT_TRUE(JexDateTimeAdd(&dt, JEX_DATETIMEFIELD_Month, 1));
  EXPECT_EQ(Text(&dt), "20240302T000000Z");
  ASSERT_TRUE(JexDateTimeSetCStr(&dt, "20230210T000000Z"));
  EXPECT_EQ(JexDateTimeGetActualMaximum(&dt, JEX_DATETIMEFIELD_DayOfMonth), 28);
  EXPECT_EQ(JexDateTimeGetActualMaximum(&dt, JEX_DATETIMEFIELD_WeekOfYear), -1);
  EXPECT_EQ(JexDateTimeGetActualMaximum(&dt, JEX_DATETIMEFIELD_WeekOfMonth), -1);
  ASSERT_TRUE(JexDateTimeSetCStr(&dt, "20240210T000000Z"));
  EXPECT_EQ(JexDateTimeGetActualMaximum(&dt, JEX_DATETIMEFIELD_DayOfYear), 366);
  EXPECT_EQ(JexDateTimeGetField(&dt, 11), -1);
  EXPECT_EQ(JexDateTimeGetMinimum(&dt, 11), -1);
  EXPECT_FALSE(JexDateTimeSetWeekStart(&dt, 7));
  EXPECT_FALSE(JexDateTimeSetMinimalDaysInFirstWeek(&dt, 0));
  EXPECT_FALSE(JexDateTimeSetMinimalDaysInFirstWeek(&dt, 8));
  // The refused values above left the settings alone: week start 1 (Monday) and 4 days in the
  // first week.
  EXPECT_EQ(JexDateTimeGetWeekStart(&dt), 1);
  EXPECT_EQ(JexDateTimeGetMinimalDaysInFirstWeek(&dt), 4);
  // The first four fields are derived from the date and can be read but not set; 11 is no field at
  // all.
  for (JexDateTimeField f : {JEX_DATETIMEFIELD_DayOfWeek, JEX_DATETIMEFIELD_WeekOfMonth,
                             JEX_DATETIMEFIELD_WeekOfYear, JEX_DATETIMEFIELD_DayOfYear, 11}) {
    EXPECT_FALSE(JexDateTimeSetField(&dt, f, 1)) << f;
  }
  // A sum beyond 32 bits is refused, not wrapped.
  EXPECT_FALSE(JexDateTimeAdd(&dt, JEX_DATETIMEFIELD_Year, INT32_MAX));
  JexDateTimeDestruct(&dt);
}

TEST_F(DateTimeTest, ZoneChangesKeepFieldsAndEqualInstantsAreOneElement) {
  JexTimezone plusTwo;
  ASSERT_NE(JexFixedTimezoneConstruct(&plusTwo, 2 * kHour, JexMemoryGetAllocator()), nullptr);
  JexDateTime a, b;
  ASSERT_NE(JexDateTimeConstructCStr(&a, "20250101T100000", &plusTwo), nullptr);
  ASSERT_NE(JexDateTimeConstructFromWall(&b, JexDateTimeGetTime(&a), JexTimezoneGetUtc()), nullptr);
  EXPECT_EQ(Text(&b), "20250101T080000Z");
  EXPECT_TRUE(JexDateTimeEqual(&a, &b));
  JexSet<JexDateTime> set;
  JexSetDateTimeConstruct(&set, JexMemoryGetAllocator());
  JexSetInsertResult<JexDateTime> r;
  JexSetDateTimeInsert(&r, &set, &a);
  EXPECT_TRUE(r.inserted);
  // Order and equality go by the instant, not by zone or fields, so 10:00 at +2 and 08:00 UTC are
  // one element and the second insert is refused.
  JexSetDateTimeInsert(&r, &set, &b);
  EXPECT_FALSE(r.inserted);
  EXPECT_EQ(JexSetDateTimeGetSize(&set), 1u);
  // Dropping the zone keeps the fields and changes the instant: a now stands for 10:00 instead of
  // 08:00 UTC. The set holds its own copy, so the element inserted from a keeps its old instant
  // and the changed a goes in as a second element.
  ASSERT_TRUE(JexDateTimeSetTimezone(&a, nullptr));
  EXPECT_EQ(Text(&a), "20250101T100000");
  EXPECT_TRUE(JexDateTimeIsFloating(&a));
  EXPECT_EQ(JexDateTimeGetTimezone(&a), nullptr);
  JexSetDateTimeInsert(&r, &set, &a);
  EXPECT_TRUE(r.inserted);
  JexSetNode<JexDateTime>* lower = JexSetDateTimeLowerBound(&set, &b);
  ASSERT_NE(lower, JexSetDateTimeEnd(&set));
  EXPECT_TRUE(JexDateTimeEqual(&lower->key, &b));
  EXPECT_EQ(JexSetDateTimeUpperBound(&set, &a), JexSetDateTimeEnd(&set));
  EXPECT_EQ(JexSetDateTimePrevious(&set, JexSetDateTimeEnd(&set)), JexSetDateTimeFind(&set, &a));
  // Stepping back from End gives the last element, while stepping back from the first gives End,
  // so End stops a loop in either direction.
  EXPECT_EQ(JexSetDateTimePrevious(&set, lower), JexSetDateTimeEnd(&set));
  EXPECT_EQ(JexSetDateTimeErase(&set, &b), 1u);
  JexSetDateTimeDestruct(&set);
  JexDateTimeDestruct(&a);
  JexDateTimeDestruct(&b);
  JexTimezoneDestruct(&plusTwo);
}

TEST_F(DateTimeTest, ContainersUndoOnAllocationFailure) {
  JexDateTime dt;
  ASSERT_NE(JexDateTimeConstructCStr(&dt, "20250101T100000Z", nullptr), nullptr);
  // The callback returns whether the work succeeded and must release what it built on either path.
  // The copy is destroyed only if its constructor succeeded; the set is destroyed even after a
  // failed insert, which shows as a null node.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexSet<JexDateTime> set;
    JexSetDateTimeConstruct(&set, a);
    JexSetInsertResult<JexDateTime> r;
    bool ok = JexSetDateTimeInsert(&r, &set, &dt)->node != nullptr;
    JexSet<JexDateTime> copy;
    if (ok) {
      ok = JexSetDateTimeConstructCopy(&copy, &set) != nullptr;
      if (ok) JexSetDateTimeDestruct(&copy);
    }
    JexSetDateTimeDestruct(&set);
    return ok;
  });
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVector<JexDateTime> v;
    JexVectorDateTimeConstructDefault(&v, a);
    // If the second push fails, the vector still holds the first element and must remain
    // destructible.
    bool ok = JexVectorDateTimePushBack(&v, &dt) && JexVectorDateTimePushBack(&v, &dt);
    JexVectorDateTimeDestruct(&v);
    return ok;
  });
  JexDateTimeDestruct(&dt);
}

TEST_F(DateTimeTest, DayOfWeekCodes) {
  JexDayOfWeek d;
  EXPECT_NE(JexDayOfWeekConstructCStr(&d, "sa"), nullptr);
  EXPECT_EQ(d, 6);
  EXPECT_EQ(JexDayOfWeekConstructCStr(&d, "SUN"), nullptr);
  // A refused code does not leave the old value: the day becomes -1. Codes have two letters in
  // either case, so SUN is refused.
  EXPECT_EQ(d, -1);
  JexString s;
  JexStringConstructDefault(&s, JexMemoryGetAllocator());
  d = 3;
  EXPECT_TRUE(JexDayOfWeekAppendToString(&d, &s));
  d = 7;
  EXPECT_FALSE(JexDayOfWeekAppendToString(&d, &s));
  EXPECT_STREQ(s.text, "WE");
  JexStringDestruct(&s);
}

// A zone with daylight saving from the system tz database.
class LocalZoneDateTimeTest : public CalendarTest {
 protected:
  void SetUp() override {
    CalendarTest::SetUp();
    // TZ has to be set and tzset called before the local zone is constructed, as the zone comes
    // from the process environment.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    ASSERT_NE(JexLocalTimezoneConstruct(&local_, JexMemoryGetAllocator()), nullptr);
  }
  void TearDown() override {
    JexTimezoneDestruct(&local_);
    // The environment belongs to the whole process, so a TZ left behind would reach tests that run
    // later.
    unsetenv("TZ");
    tzset();
    CalendarTest::TearDown();
  }
  JexTimezone local_;
};

TEST_F(LocalZoneDateTimeTest, HoursAreElapsedTimeAndDaysKeepTheWallClock) {
  // Berlin moved from +1 to +2 at 2025-03-30T01:00:00Z.
  JexDateTime dt;
  ASSERT_NE(JexDateTimeConstruct(&dt, 2025, 3, 30, 1, 30, 0, 0, &local_), nullptr);
  JexTime before = JexDateTimeGetTime(&dt);
  // 01:30 at +1 is 00:30 UTC; an hour later is 01:30 UTC, which the clock, now at +2, shows as
  // 03:30.
  ASSERT_TRUE(JexDateTimeAdd(&dt, JEX_DATETIMEFIELD_Hour, 1));
  EXPECT_EQ(JexDateTimeGetTime(&dt) - before, kHour);
  EXPECT_EQ(Text(&dt), "20250330T033000");
  ASSERT_TRUE(JexDateTimeSetCStr(&dt, "20250329T120000"));
  before = JexDateTimeGetTime(&dt);
  ASSERT_TRUE(JexDateTimeAdd(&dt, JEX_DATETIMEFIELD_DayOfMonth, 1));
  EXPECT_EQ(Text(&dt), "20250330T120000");
  // Noon at +1 is 11:00 UTC and noon the next day at +2 is 10:00 UTC, so the same clock reading is
  // 23 hours away.
  EXPECT_EQ(JexDateTimeGetTime(&dt) - before, 23 * kHour);
  // A reading of the skipped hour stands for the instant the offset before
  // the gap gives (an hour later on the clock), and is written back as read.
  ASSERT_TRUE(JexDateTimeSetCStr(&dt, "20250330T023000"));
  EXPECT_EQ(UtcText(JexDateTimeGetTime(&dt)), "20250330T013000Z");
  EXPECT_EQ(Text(&dt), "20250330T023000");
  JexDateTime reading;
  ASSERT_NE(JexDateTimeConstructCStr(&reading, "20250330T033000", &local_), nullptr);
  // The skipped 02:30 and the real 03:30 name the same instant, so they are equal although their
  // texts differ.
  EXPECT_TRUE(JexDateTimeEqual(&dt, &reading));
  JexDateTimeDestruct(&reading);
  // Fields out of range are still refused.
  EXPECT_FALSE(JexDateTimeSetCStr(&dt, "20250330T243000"));
  EXPECT_FALSE(JexDateTimeSetCStr(&dt, "20250330T026000"));
  EXPECT_FALSE(JexDateTimeSetCStr(&dt, "20250330T023060"));
  EXPECT_FALSE(JexDateTimeSetCStr(&dt, "20250230T023000"));
  JexDateTimeDestruct(&dt);
}

}  // namespace

}  // namespace jexdatetime_test
