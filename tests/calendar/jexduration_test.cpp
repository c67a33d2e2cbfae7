/*
 * Checks durations held as weeks, days, hours, minutes and seconds: reading and writing their
 * text, setting single parts, converting to and from nanoseconds, and adding them to a date-time.
 * Weeks never mix with the other parts, a rule that both the reader and the setters enforce.
 * Negative lengths are refused on each path tried here, and refusals are matched with the logged
 * message where the reason matters.
 */
#include "jex/calendar/jexduration.h"

#include <string>

#include "calendartest.h"
#include "common/logcapture.h"

namespace {

using DurationTest = CalendarTest;

// An EXPECT reports a failed write, but the function still goes on and returns whatever text the
// string holds.
std::string DurationText(const JexDuration* d) {
  JexString s;
  JexStringConstructDefault(&s, JexMemoryGetAllocator());
  EXPECT_TRUE(JexDurationGetString(d, &s));
  std::string r(s.text, s.length);
  JexStringDestruct(&s);
  return r;
}

TEST_F(DurationTest, TextReaderAndWriter) {
  struct Case {
    const char* text;
    int32_t w, d, h, m, s;
    const char* written;
  };
  // The reader is lenient in places. A number without a unit is dropped, as the 5 in P5T1H and in
  // P1D5; a repeated unit takes the last value, so P1D2D is two days; and zero is written PT0S. It
  // does not carry either: PT90M stays 90 minutes, whereas setting the minutes to 90 would give 1
  // hour and 30 minutes.
  const Case cases[] = {
      {"P1W", 1, 0, 0, 0, 0, "P1W"},          {"P1DT2H", 0, 1, 2, 0, 0, "P1DT2H"},
      {"PT1H30M", 0, 0, 1, 30, 0, "PT1H30M"}, {"+PT5M", 0, 0, 0, 5, 0, "PT5M"},
      {"P", 0, 0, 0, 0, 0, "PT0S"},           {"PT", 0, 0, 0, 0, 0, "PT0S"},
      {"P5T1H", 0, 0, 1, 0, 0, "PT1H"},       {"P1D2D", 0, 2, 0, 0, 0, "P2D"},
      {"PT90M", 0, 0, 0, 90, 0, "PT90M"},     {"P2DT5M", 0, 2, 0, 5, 0, "P2DT5M"},
      {"P1D5", 0, 1, 0, 0, 0, "P1D"},
  };
  for (const Case& c : cases) {
    JexDuration d;
    ASSERT_NE(JexDurationConstructCStr(&d, c.text), nullptr) << c.text;
    EXPECT_EQ(d.weeks, c.w) << c.text;
    EXPECT_EQ(d.days, c.d) << c.text;
    EXPECT_EQ(d.hours, c.h) << c.text;
    EXPECT_EQ(d.minutes, c.m) << c.text;
    EXPECT_EQ(d.seconds, c.s) << c.text;
    EXPECT_EQ(DurationText(&d), c.written);
  }
}

TEST_F(DurationTest, RefusedTextsLogWhyAndLeaveTheValue) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The message is part of the expectation down to the space after the colon, which P1W2D has and
  // P2D1W and P1WT1H do not. The last row holds a number too large for a 32-bit field, which is
  // refused instead of wrapping.
  const Case cases[] = {
      {"-PT15M", "Bad duration string -PT15M: negative durations not supported"},
      {"p1d", "Bad duration string p1d: missing 'P'"},
      {"", "Bad duration string : missing 'P'"},
      {"P1W2D", "Bad duration string P1W2D: mixed 'W' and non-'W'"},
      {"P2D1W", "Bad duration string P2D1W:mixed 'W' and non-'W'"},
      {"P2DT1W", "Bad duration string P2DT1W: 'W' after 'T'"},
      {"PT1D", "Bad duration string PT1D: 'D' after 'T'"},
      {"P1H", "Bad duration string P1H: 'H' not after 'T'"},
      {"PTH", "Bad duration string PTH: 'H' not after value"},
      {"PW", "Bad duration string PW: 'W' not after value"},
      {"PD", "Bad duration string PD: 'D' not after value"},
      {"P1Y", "Bad duration string P1Y: unknown duration specifier 'Y'"},
      {"P1WT1H", "Bad duration string P1WT1H:mixed 'W' and non-'W'"},
      {"PT99999999999S", "Bad duration string PT99999999999S: value out of range"},
  };
  for (const Case& c : cases) {
    // A new capture for each row keeps the count of 1 from including messages of earlier rows.
    JexTestLogCapture log("error@JexCalendar");
    JexDuration d;
    // The parts start at 1, 2 and 3 rather than zero, so a refused text that cleared them would
    // show.
    JexDurationConstructTime(&d, 1, 2, 3);
    EXPECT_FALSE(JexDurationSetCStr(&d, c.text)) << c.text;
    EXPECT_EQ(d.hours, 1);
    EXPECT_EQ(d.minutes, 2);
    EXPECT_EQ(d.seconds, 3);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.message), 1) << c.text << "\n" << log.Dump();
  }
}

TEST_F(DurationTest, SettersCarryAndKeepWeeksApart) {
  JexDuration d;
  JexDurationConstructDefault(&d);
  // Seconds carry into minutes (90 is 1:30) and minutes into hours (150 is 2:30), but hours stop
  // there: 30 hours are not turned into a day.
  ASSERT_TRUE(JexDurationSetSeconds(&d, 90));
  EXPECT_EQ(d.minutes, 1);
  EXPECT_EQ(d.seconds, 30);
  JexDurationClear(&d);
  ASSERT_TRUE(JexDurationSetMinutes(&d, 150));
  EXPECT_EQ(d.hours, 2);
  EXPECT_EQ(d.minutes, 30);
  JexDurationClear(&d);
  ASSERT_TRUE(JexDurationSetHours(&d, 30));
  EXPECT_EQ(d.hours, 30);
  EXPECT_EQ(d.days, 0);
  JexDurationClear(&d);
  ASSERT_TRUE(JexDurationSetDays(&d, 1));
  {
    JexTestLogCapture log("error@JexCalendar");
    EXPECT_FALSE(JexDurationSetWeeks(&d, 1));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Weeks and non-weeks are incompatible"), 1);
    // Zero weeks do not clash with the day already set, so this call succeeds and changes nothing.
    EXPECT_TRUE(JexDurationSetWeeks(&d, 0));
    EXPECT_FALSE(JexDurationSetDays(&d, -1));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Day value -1 out of range"), 1);
  }
  EXPECT_EQ(d.days, 1);
  JexDurationConstructWeeks(&d, 1);
  EXPECT_FALSE(JexDurationSetHours(&d, 1));
  // The refused hour left one week: 7 * 86400 seconds in nanoseconds.
  EXPECT_EQ(JexDurationGetInterval(&d), 604800000000000LL);
}

TEST_F(DurationTest, IntervalsAndBetween) {
  JexDuration d;
  JexDurationConstructDefault(&d);
  // 90061 seconds are 86400 + 3600 + 60 + 1, one of each part. The odd nanosecond is dropped, as a
  // duration holds whole seconds.
  ASSERT_TRUE(JexDurationSetInterval(&d, 90061000000001LL));
  EXPECT_EQ(d.days, 1);
  EXPECT_EQ(d.hours, 1);
  EXPECT_EQ(d.minutes, 1);
  EXPECT_EQ(d.seconds, 1);
  JexTestLogCapture log("error@JexCalendar");
  EXPECT_FALSE(JexDurationSetInterval(&d, -1));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Negative-length interval -1"), 1);
  JexDateTime a, b;
  ASSERT_NE(JexDateTimeConstructCStr(&a, "20250101T090000Z", nullptr), nullptr);
  ASSERT_NE(JexDateTimeConstructCStr(&b, "20250101T100000Z", nullptr), nullptr);
  // The length runs from the first date-time to the second, 09:00 to 10:00. Swapped, it would be
  // negative and the constructor returns null.
  ASSERT_NE(JexDurationConstructBetween(&d, &a, &b), nullptr);
  EXPECT_EQ(DurationText(&d), "PT1H");
  EXPECT_EQ(JexDurationConstructBetween(&d, &b, &a), nullptr);
  JexDateTimeDestruct(&a);
  JexDateTimeDestruct(&b);
}

TEST_F(DurationTest, AddingWorksOnTheWallClockAcrossDaylightSaving) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  JexTimezone local;
  ASSERT_NE(JexLocalTimezoneConstruct(&local, JexMemoryGetAllocator()), nullptr);
  JexDateTime start, result;
  // New York moved to daylight time on 2025-03-09.
  ASSERT_NE(JexDateTimeConstructCStr(&start, "20250308T120000", &local), nullptr);
  JexDateTimeConstructDefault(&result);
  // Both texts are added on the wall clock, so even PT24H lands on noon. That differs from
  // JexDateTimeAdd with hours, which counts elapsed time.
  for (const char* text : {"P1D", "PT24H"}) {
    JexDuration d;
    ASSERT_NE(JexDurationConstructCStr(&d, text), nullptr);
    ASSERT_TRUE(JexDurationAddToDateTime(&d, &start, &result)) << text;
    EXPECT_EQ(Text(&result), "20250309T120000") << text;
    EXPECT_FALSE(JexDateTimeIsFloating(&result));
    // Noon on 8 March is 17:00 UTC and noon on 9 March is 16:00 UTC, hence 23 hours. The result
    // started out default-constructed and took over the zone of the start.
    EXPECT_EQ(JexDateTimeGetTime(&result) - JexDateTimeGetTime(&start), 23LL * 3600 * 1000000000LL);
  }
  JexDateTimeDestruct(&result);
  JexDateTimeDestruct(&start);
  JexTimezoneDestruct(&local);
  unsetenv("TZ");
  tzset();
}

}  // namespace
