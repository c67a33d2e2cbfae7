/*
 * Checks how a calendar period, a start with a duration, an end or neither, is built, read from
 * text, moved and written back. The tests mostly compare the text from PeriodText, so reader,
 * setters and writer are exercised together. A period keeps the form it was given: one read as
 * start/duration is written with a duration, one read as start/end with an end. Start and end
 * date-times built by a test are destroyed by that test, and a period is destroyed before its
 * storage is constructed again.
 */
#include "jex/calendar/jexcalendarperiod.h"

#include <string>

#include "calendartest.h"
#include "common/logcapture.h"

namespace {

using CalendarPeriodTest = CalendarTest;

// The text is copied into a std::string before the JexString is destroyed, so the result outlives
// it. A failed write gives "(fail)", which cannot be mistaken for period text.
std::string PeriodText(const JexCalendarPeriod* p) {
  JexString s;
  JexStringConstructDefault(&s, JexMemoryGetAllocator());
  std::string r = JexCalendarPeriodGetString(p, &s) ? std::string(s.text, s.length) : "(fail)";
  JexStringDestruct(&s);
  return r;
}

TEST_F(CalendarPeriodTest, StartAloneHasAnEndUnlessBuiltWithoutDuration) {
  JexDateTime start;
  ASSERT_NE(JexDateTimeConstructCStr(&start, "20250101T090000Z", nullptr), nullptr);
  JexCalendarPeriod p;
  JexCalendarPeriodConstruct(&p, &start);
  EXPECT_TRUE(JexCalendarPeriodHasEnd(&p));
  EXPECT_EQ(JexCalendarPeriodGetEndTime(&p), JexDateTimeGetTime(&start));
  EXPECT_EQ(PeriodText(&p), "20250101T090000Z/PT0S");
  JexCalendarPeriodDestruct(&p);
  // A null duration means no end at all, unlike the zero-length end above: the end time becomes
  // JEX_TIME_INFINITE and the text has no slash.
  ASSERT_NE(JexCalendarPeriodConstructWithDuration(&p, &start, nullptr), nullptr);
  EXPECT_FALSE(JexCalendarPeriodHasEnd(&p));
  JexDuration d;
  EXPECT_FALSE(JexCalendarPeriodGetDuration(&p, &d));
  JexDateTime end;
  JexDateTimeConstructDefault(&end);
  EXPECT_FALSE(JexCalendarPeriodGetEnd(&p, &end));
  EXPECT_EQ(JexCalendarPeriodGetEndTime(&p), JEX_TIME_INFINITE);
  EXPECT_EQ(PeriodText(&p), "20250101T090000Z");
  JexDateTimeDestruct(&end);
  JexCalendarPeriodDestruct(&p);
  JexDateTimeDestruct(&start);
}

TEST_F(CalendarPeriodTest, TextForms) {
  struct Case {
    const char* text;
    bool dateAllowed;
    bool accepted;
    const char* written;
  };
  // A start with no slash is accepted when dateAllowed is set, and an end before the start is
  // refused. The two zero-padded PT...1H texts both mean one hour and differ by one zero, so it is
  // the length of the part that decides. In 1911+112 the month is read as +1 and the day as 12,
  // hence 19110112.
  const Case cases[] = {
      {"20250101T090000Z/PT1H", false, true, "20250101T090000Z/PT1H"},
      {"20250101T090000Z/20250101T100000Z", false, true, "20250101T090000Z/20250101T100000Z"},
      {"20250101T100000Z/20250101T090000Z", false, false, ""},
      {"20250101T090000Z", false, false, ""},
      {"20250101T090000Z", true, true, "20250101T090000Z"},
      {"0000000000000000000000000000000/PT1H", false, false, ""},
      {"20250101T090000Z/PT00000000000000000000000000001H", false, false, ""},
      {"20250101T090000Z/PT0000000000000000000000000001H", false, true, "20250101T090000Z/PT1H"},
      {"20250101T090000Z/P1X", false, false, ""},
      {"/", true, false, ""},
      // A start without Z is floating; an end read without Z in a new
      // period is UTC and is written in the start's zone.
      {"18111112T000400/1911+112T005527", false, true, "18111112T000400/19110112T005527"},
      {"18111112T000400/19110112T005527", false, true, "18111112T000400/19110112T005527"},
  };
  for (const Case& c : cases) {
    JexCalendarPeriod p;
    JexCalendarPeriod* built =
        JexCalendarPeriodConstructFromCStr(&p, c.text, nullptr, c.dateAllowed);
    EXPECT_EQ(built != nullptr, c.accepted) << c.text;
    if (built != nullptr) {
      EXPECT_EQ(PeriodText(&p), c.written) << c.text;
      JexCalendarPeriodDestruct(&p);
    }
  }
}

TEST_F(CalendarPeriodTest, MovingTheStartKeepsTheInvariant) {
  JexCalendarPeriod p;
  ASSERT_NE(JexCalendarPeriodConstructFromCStr(&p, "20250101T090000Z/PT1H", nullptr, false),
            nullptr);
  // With a duration, the end follows the start: moved to 2 January 09:00, PT1H now ends at 10:00
  // that day.
  ASSERT_TRUE(JexCalendarPeriodSetStartCStr(&p, "20250102T090000Z"));
  EXPECT_EQ(PeriodText(&p), "20250102T090000Z/PT1H");
  EXPECT_EQ(JexCalendarPeriodGetEndTime(&p), Instant("20250102T100000Z"));
  ASSERT_TRUE(JexCalendarPeriodSetCStr(&p, "20250101T090000Z/20250101T100000Z", false));
  // With a fixed end, the end stays and the length changes: 09:30 to 10:00 leaves 30 minutes.
  ASSERT_TRUE(JexCalendarPeriodSetStartCStr(&p, "20250101T093000Z"));
  EXPECT_EQ(PeriodText(&p), "20250101T093000Z/20250101T100000Z");
  JexDuration d;
  ASSERT_TRUE(JexCalendarPeriodGetDuration(&p, &d));
  EXPECT_EQ(d.minutes, 30);
  {
    JexTestLogCapture log("error@JexCalendar");
    EXPECT_FALSE(JexCalendarPeriodSetStartCStr(&p, "20250101T110000Z"));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Negative-length interval"), 1);
  }
  // A refused text leaves the period as it was.
  EXPECT_FALSE(JexCalendarPeriodSetCStr(&p, "20250101T090000Z/nonsense", false));
  EXPECT_EQ(JexCalendarPeriodGetStartTime(&p), Instant("20250101T110000Z"));
  JexCalendarPeriodDestruct(&p);
}

TEST_F(CalendarPeriodTest, EndInAnotherZoneIsWrittenInTheStartsZone) {
  JexTimezone plusOne;
  ASSERT_NE(JexFixedTimezoneConstruct(&plusOne, 3600LL * 1000000000LL, JexMemoryGetAllocator()),
            nullptr);
  JexDateTime start, end;
  ASSERT_NE(JexDateTimeConstructCStr(&start, "20250101T100000", &plusOne), nullptr);
  ASSERT_NE(JexDateTimeConstructCStr(&end, "20250101T100000Z", nullptr), nullptr);
  JexCalendarPeriod p;
  ASSERT_NE(JexCalendarPeriodConstructWithEnd(&p, &start, &end), nullptr);
  // The start is 09:00 UTC and the end 10:00 UTC, which the +1 zone shows as 11:00. The text
  // carries no Z because the start's zone is not UTC.
  EXPECT_EQ(PeriodText(&p), "20250101T100000/20250101T110000");
  JexCalendarPeriodDestruct(&p);
  JexDateTimeDestruct(&end);
  JexDateTimeDestruct(&start);
  JexTimezoneDestruct(&plusOne);
}

}  // namespace
