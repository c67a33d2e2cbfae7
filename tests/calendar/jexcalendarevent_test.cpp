/*
 * Checks how a calendar event turns its start, recurrence rule, added dates and exception dates
 * into occurrences, searched forward and backward, at an instant and over a window. The tests that
 * expand rules build an event with the fixture's helper, walk it by feeding each found start into
 * the next search, and compare the starts as UTC texts. JEX_TIME_INFINITE ends such a walk. The
 * base fixture starts the calendar library before each test and stops it afterwards, so events,
 * periods and zones are destructed within the test body. The last test drives construction,
 * copying and assignment with an allocator made to fail.
 */
#include "jex/calendar/jexcalendarevent.h"

#include <string.h>

#include <string>
#include <vector>

#include "calendartest.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

// JexTime counts nanoseconds. The LL suffix keeps products such as kDay, 86400 times this value,
// in 64 bits.
constexpr JexTime kSecond = 1000000000LL;
constexpr JexTime kDay = 86400 * kSecond;

// Build hands over a constructed event only when it returns true, and the caller then has to
// destruct it. After false there is nothing to destruct. Next and Previous return fewer than n
// entries when the occurrences run out, so asking for more than expected also proves that the
// recurrence ends.
class CalendarEventTest : public CalendarTest {
 protected:
  // An event from a start text (read in zone, or floating when null), a
  // duration text (null: no end) and a rule text (null: none).
  bool Build(JexCalendarEvent* e, const char* start, const char* duration, const char* rule,
             const JexTimezone* zone = JexTimezoneGetUtc()) {
    JexDateTime s;
    if (JexDateTimeConstructCStr(&s, start, zone) == nullptr) return false;
    JexDuration d;
    // With a null duration d stays unconstructed; the same condition below then passes null and
    // never its address.
    bool ok = duration == nullptr || JexDurationConstructCStr(&d, duration) != nullptr;
    ok = ok && JexCalendarEventConstruct(e, &s, duration == nullptr ? nullptr : &d,
                                         JexMemoryGetAllocator()) != nullptr;
    // Reached whether or not the duration and the event could be built, so the start is released
    // on both paths.
    JexDateTimeDestruct(&s);
    if (ok && rule != nullptr && !JexCalendarEventSetRecurrenceRuleCStr(e, rule)) {
      // The event already exists when the rule is refused. It is undone here because callers do
      // not destruct after false.
      JexCalendarEventDestruct(e);
      return false;
    }
    return ok;
  }
  // The next n occurrence starts after from (exclusive after the first).
  std::vector<std::string> Next(JexCalendarEvent* e, JexTime from, int n, bool inclusive = true) {
    std::vector<std::string> out;
    JexTime t = from;
    for (int i = 0; i < n; ++i) {
      // Only the first search may return its own starting time. Were the later ones inclusive,
      // each would find the same occurrence again and the walk would stand still.
      t = JexCalendarEventGetNextOccurrenceTime(e, t, i == 0 ? inclusive : false);
      if (t == JEX_TIME_INFINITE) break;
      out.push_back(UtcText(t));
    }
    return out;
  }
  // The previous n occurrence starts before from (exclusive after the first).
  std::vector<std::string> Previous(JexCalendarEvent* e, JexTime from, int n) {
    std::vector<std::string> out;
    JexTime t = from;
    for (int i = 0; i < n; ++i) {
      // Inclusive for the first step only, for the same reason as in the forward walk.
      t = JexCalendarEventGetPreviousOccurrenceTime(e, t, i == 0);
      if (t == JEX_TIME_INFINITE) break;
      out.push_back(UtcText(t));
    }
    return out;
  }
};

using Texts = std::vector<std::string>;

TEST_F(CalendarEventTest, RuleExpansionTable) {
  // The length of expected is also the number of occurrences asked for, so a row checks the first
  // ones from its starting time and says nothing about what follows them.
  struct Case {
    const char* start;
    const char* rule;
    const char* from;
    Texts expected;
    bool backward = false;  // previous occurrences, from `from` back
  };
  // A month or year without the start's day is passed over, not moved to a nearby day: the 31st
  // goes from January to March, and 29 February from 2024 to 2028. UNTIL includes an occurrence at
  // its very instant. The start comes even where the rule does not select it: 29 December 2025
  // lies in week 1 of 2026, not in a last week, and 15:00 is not among minutes 5 and 55. The
  // fortnightly row crosses 1970, where instants change from negative to zero and above.
  const Case cases[] = {
      {"20250131T100000Z",
       "FREQ=MONTHLY;BYDAY=-1FR",
       "20250131T100000Z",
       {"20250131T100000Z", "20250228T100000Z", "20250328T100000Z", "20250425T100000Z",
        "20250530T100000Z", "20250627T100000Z"}},
      {"20250114T090000Z",
       "FREQ=MONTHLY;BYDAY=2TU",
       "20250114T090000Z",
       {"20250114T090000Z", "20250211T090000Z", "20250311T090000Z", "20250408T090000Z"}},
      {"20250131T090000Z",
       "FREQ=MONTHLY",
       "20250131T090000Z",
       {"20250131T090000Z", "20250331T090000Z", "20250531T090000Z", "20250731T090000Z",
        "20250831T090000Z", "20251031T090000Z", "20251231T090000Z"}},
      {"20240229T120000Z",
       "FREQ=YEARLY",
       "20240229T120000Z",
       {"20240229T120000Z", "20280229T120000Z"}},
      {"20250101T080000Z",
       "FREQ=DAILY;COUNT=3",
       "20241231T000000Z",
       {"20250101T080000Z", "20250102T080000Z", "20250103T080000Z"}},
      {"20250101T080000Z",
       "FREQ=DAILY;UNTIL=20250103T080000Z",
       "20241231T000000Z",
       {"20250101T080000Z", "20250102T080000Z", "20250103T080000Z"}},
      {"20251229T080000Z",
       "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=MO",
       "20251229T080000Z",
       {"20251229T080000Z", "20261228T080000Z", "20271227T080000Z"}},
      {"19691218T000000Z",
       "FREQ=WEEKLY;INTERVAL=2",
       "19691218T000000Z",
       {"19691218T000000Z", "19700101T000000Z", "19700115T000000Z"}},
      // BY parts finer than the frequency select within the period; the
      // fields no BY part names are the start's.
      {"20251113T150000Z",
       "FREQ=WEEKLY;BYHOUR=15;COUNT=4",
       "20251113T150000Z",
       {"20251113T150000Z", "20251120T150000Z", "20251127T150000Z", "20251204T150000Z"}},
      {"20251113T150000Z",
       "FREQ=WEEKLY;BYHOUR=9,15",
       "20251204T120000Z",
       {"20251204T090000Z", "20251127T150000Z", "20251127T090000Z", "20251120T150000Z"},
       true},
      {"20251113T150000Z",
       "FREQ=DAILY;BYMINUTE=0,30",
       "20251114T161000Z",
       {"20251114T153000Z", "20251114T150000Z", "20251113T153000Z", "20251113T150000Z"},
       true},
      {"20251113T150000Z",
       "FREQ=MONTHLY;BYSECOND=0,30",
       "20260113T150020Z",
       {"20260113T150000Z", "20251213T150030Z", "20251213T150000Z", "20251113T150030Z"},
       true},
      {"20251113T150000Z",
       "FREQ=YEARLY;BYHOUR=15;BYMINUTE=5,55",
       "20251113T150000Z",
       {"20251113T150000Z", "20251113T150500Z", "20251113T155500Z", "20261113T150500Z"}},
  };
  for (const Case& c : cases) {
    JexCalendarEvent e;
    ASSERT_TRUE(Build(&e, c.start, "PT1H", c.rule)) << c.rule;
    Texts got = c.backward ? Previous(&e, Instant(c.from), (int)c.expected.size())
                           : Next(&e, Instant(c.from), (int)c.expected.size());
    EXPECT_EQ(got, c.expected) << c.rule;
    JexCalendarEventDestruct(&e);
  }
}

TEST_F(CalendarEventTest, CountAndUntilEndTheRecurrence) {
  JexCalendarEvent e;
  ASSERT_TRUE(Build(&e, "20250101T080000Z", "PT1H", "FREQ=DAILY;COUNT=3"));
  EXPECT_TRUE(JexCalendarEventIsBounded(&e));
  // The third of three occurrences is the starting time and is excluded, so the count leaves
  // nothing to find.
  EXPECT_EQ(JexCalendarEventGetNextOccurrenceTime(&e, Instant("20250103T080000Z"), false),
            JEX_TIME_INFINITE);
  // Searched back from years later, the answer must be the last counted day and not the day
  // nearest to the given time.
  EXPECT_EQ(JexCalendarEventGetPreviousOccurrenceTime(&e, Instant("20300101T000000Z"), true),
            Instant("20250103T080000Z"));
  JexCalendarEventDestruct(&e);
  ASSERT_TRUE(Build(&e, "20250101T080000Z", "PT1H", "FREQ=DAILY"));
  EXPECT_FALSE(JexCalendarEventIsBounded(&e));
  JexCalendarEventDestruct(&e);
}

// COUNT is used up by excluded days as well. With three days and the second one excluded, the 1st
// and the 3rd remain, and no 4th January is added to make up for it.
TEST_F(CalendarEventTest, ExceptionDatesAreSkippedButCounted) {
  JexCalendarEvent e;
  ASSERT_TRUE(Build(&e, "20250101T080000Z", "PT1H", "FREQ=DAILY;COUNT=3"));
  ASSERT_TRUE(JexCalendarEventAddExceptionDateCStr(&e, "20250102T080000Z", nullptr));
  EXPECT_EQ(Next(&e, Instant("20250101T000000Z"), 5),
            (Texts{"20250101T080000Z", "20250103T080000Z"}));
  // The start can be excluded like any other occurrence, although no rule is needed to bring it.
  ASSERT_TRUE(JexCalendarEventAddExceptionDateCStr(&e, "20250101T080000Z", nullptr));
  EXPECT_EQ(Next(&e, Instant("20250101T000000Z"), 5), (Texts{"20250103T080000Z"}));
  JexCalendarEventDestruct(&e);
}

// 6 January 2025 is the first Monday of its month, yet it appears only because it is the start.
// The rule itself selects nothing, so no later Monday follows.
TEST_F(CalendarEventTest, DayPositionOutsideMonthlyOrYearlyMatchesNothing) {
  JexTestLogCapture log("error@JexCalendar");
  JexCalendarEvent e;
  ASSERT_TRUE(Build(&e, "20250106T080000Z", "PT1H", "FREQ=WEEKLY;BYDAY=1MO"));
  // Nothing will match after the start, so the limit decides how long the search goes on; a small
  // one keeps it short.
  JexCalendarEventSetSearchLimit(&e, 200);
  EXPECT_EQ(Next(&e, Instant("20250101T000000Z"), 3), (Texts{"20250106T080000Z"}));
  // At least one, since the message may be logged again each time the rule is evaluated.
  EXPECT_GE(
      log.Count(JEX_LOGLEVEL_ERROR, "BYDAY has a day position in non-MONTHLY or YEARLY recurrence"),
      1);
  JexCalendarEventDestruct(&e);
}

TEST_F(CalendarEventTest, SearchForARuleThatNeverMatchesEndsWithAReason) {
  JexTestLogCapture log("warning@JexCalendar");
  JexCalendarEvent e;
  // Second 1 of each minute is an odd number of seconds from the start, so
  // the interval never allows it; each minute is a candidate.
  ASSERT_TRUE(Build(&e, "20250101T000000Z", "PT1S", "FREQ=SECONDLY;INTERVAL=2;BYSECOND=1"));
  // The same number has to appear in the message expected below.
  JexCalendarEventSetSearchLimit(&e, 20000);
  EXPECT_EQ(JexCalendarEventGetNextOccurrenceTime(&e, Instant("20250101T000000Z"), false),
            JEX_TIME_INFINITE);
  EXPECT_EQ(
      log.Count(
          JEX_LOGLEVEL_WARNING,
          "Recurrence search stopped after 20000 candidates without reaching an occurrence or the end"),
      1)
      << log.Dump();
  // The same with a count: the count search gives up too.
  ASSERT_TRUE(
      JexCalendarEventSetRecurrenceRuleCStr(&e, "FREQ=SECONDLY;INTERVAL=2;BYSECOND=1;COUNT=2"));
  // Starting in 2030 does not avoid the work: with a COUNT, occurrences have to be counted to know
  // whether the rule has already ended. The second warning shows that this search met its limit as
  // well.
  EXPECT_EQ(JexCalendarEventGetNextOccurrenceTime(&e, Instant("20300101T000000Z"), false),
            JEX_TIME_INFINITE);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Recurrence search stopped"), 2) << log.Dump();
  JexCalendarEventDestruct(&e);
  // 30 February never comes: a rule finer than a day passes the days no
  // date part allows whole, so its search reaches the end of the range
  // within the same limit instead of walking every second.
  ASSERT_TRUE(Build(&e, "20250101T000000Z", "PT1S", "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30"));
  JexCalendarEventSetSearchLimit(&e, 20000);
  EXPECT_EQ(JexCalendarEventGetNextOccurrenceTime(&e, Instant("20250101T000000Z"), false),
            JEX_TIME_INFINITE);
  // Still two warnings, both from the first event. The null result here therefore comes from
  // reaching the end of the range and not from the limit.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Recurrence search stopped"), 2) << log.Dump();
  JexCalendarEventDestruct(&e);
  // A day-grained rule that never matches walks to the end of the range
  // within the default limit.
  ASSERT_TRUE(Build(&e, "20250101T000000Z", "PT1H", "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30"));
  // No limit is set on this event, so the default one applies.
  EXPECT_EQ(JexCalendarEventGetNextOccurrenceTime(&e, Instant("20250101T000000Z"), false),
            JEX_TIME_INFINITE);
  JexCalendarEventDestruct(&e);
}

TEST_F(CalendarEventTest, FloatingStartWithUntilEndsAtTheUntilReading) {
  // Beside a floating start, UNTIL is floating in iCalendar's own form and
  // written with a Z in a form many calendars use; both limit the start's
  // wall-clock readings by their fields. The start itself always comes.
  struct Case {
    const char* form;
    const char* rule;
    std::vector<std::string> occurrences;
  };
  // A floating start has no zone, so its wall-clock fields come out unchanged with a Z: 09:00
  // stays 09:00Z.
  const std::vector<std::string> fiveDays = {"20250310T090000Z", "20250311T090000Z", "20250312T090000Z",
                                             "20250313T090000Z", "20250314T090000Z"};
  // The third row ends one second before the fifth day's 09:00 and so loses that day. In the last
  // row UNTIL is earlier than the start, which leaves the start alone.
  const Case cases[] = {
      {"floating UNTIL", "FREQ=DAILY;UNTIL=20250314T090000", fiveDays},
      {"UTC UNTIL", "FREQ=DAILY;UNTIL=20250314T090000Z", fiveDays},
      {"floating UNTIL between occurrences", "FREQ=DAILY;UNTIL=20250314T085959",
       {fiveDays.begin(), fiveDays.end() - 1}},
      {"UTC UNTIL before the start", "FREQ=WEEKLY;UNTIL=20250301T000000Z", {"20250310T090000Z"}},
  };
  for (const Case& c : cases) {
    JexCalendarEvent e;
    ASSERT_TRUE(Build(&e, "20250310T090000", "PT1H", c.rule, nullptr)) << c.form;
    EXPECT_TRUE(JexCalendarEventIsBounded(&e)) << c.form;
    // Ten are asked for and at most five expected, so an occurrence past UNTIL would show up as an
    // extra entry.
    EXPECT_EQ(Next(&e, Instant("20250301T000000Z"), 10), c.occurrences) << c.form;
    std::vector<std::string> backward(c.occurrences.rbegin(), c.occurrences.rend());
    // The walk from the far side must end on the same last occurrence, so UNTIL has to hold in
    // both directions.
    EXPECT_EQ(Previous(&e, Instant("20250401T000000Z"), 10), backward) << c.form;
    const JexTime last = Instant(c.occurrences.back().c_str());
    // Half an hour into the one-hour event. A day later the same moment would be occupied if the
    // daily rule had gone on.
    EXPECT_TRUE(JexCalendarEventIsOccurringAt(&e, last + 30 * 60 * kSecond)) << c.form;
    EXPECT_FALSE(JexCalendarEventIsOccurringAt(&e, last + kDay + 30 * 60 * kSecond)) << c.form;
    EXPECT_TRUE(JexCalendarEventHasOccurrenceBetween(&e, last - kSecond, last + kSecond)) << c.form;
    // The window opens one second before the next daily start would come and is long enough to
    // take in the next weekly one, so either would be noticed.
    EXPECT_FALSE(JexCalendarEventHasOccurrenceBetween(&e, last + kDay - kSecond, last + 30 * kDay))
        << c.form;
    JexCalendarEventDestruct(&e);
  }
}

TEST_F(CalendarEventTest, ZonedStartWithFloatingUntilReadsItInTheStartsZone) {
  // iCalendar asks for a UTC UNTIL beside a zoned start; a floating one,
  // which calendars write there, is a wall-clock time of the start's zone,
  // from the rule text and through the rule's setter alike. The start at
  // 09:00 of +01:00 is 08:00 UTC.
  JexTimezone plusOne;
  // The offset is given in JexTime units, here one hour east of UTC.
  ASSERT_NE(JexFixedTimezoneConstruct(&plusOne, 3600 * kSecond, JexMemoryGetAllocator()), nullptr);
  // A row with a null until takes its limit from the rule text; the other form starts from a rule
  // without a limit and adds it afterwards. Written is the rule text the event must give back in
  // both.
  struct Case {
    const char* form;
    const char* rule;
    const char* until;  // set through the rule's setter as a floating date-time, or null
    const char* written;
    Texts occurrences;
  };
  const Texts fiveDays = {"20250310T080000Z", "20250311T080000Z", "20250312T080000Z",
                          "20250313T080000Z", "20250314T080000Z"};
  const Case cases[] = {
      {"text", "FREQ=DAILY;UNTIL=20250314T090000", nullptr, "FREQ=DAILY;UNTIL=20250314T090000",
       fiveDays},
      // Read as UTC it would keep the fifth day (08:30 UTC is past 08:00).
      {"text between occurrences", "FREQ=DAILY;UNTIL=20250314T083000", nullptr,
       "FREQ=DAILY;UNTIL=20250314T083000", {fiveDays.begin(), fiveDays.end() - 1}},
      {"setter", "FREQ=DAILY", "20250314T090000", "FREQ=DAILY;UNTIL=20250314T090000", fiveDays},
      {"text before the start", "FREQ=WEEKLY;UNTIL=20250301T090000", nullptr,
       "FREQ=WEEKLY;UNTIL=20250301T090000", {"20250310T080000Z"}},
  };
  for (const Case& c : cases) {
    JexCalendarEvent e;
    ASSERT_TRUE(Build(&e, "20250310T090000", "PT1H", c.rule, &plusOne)) << c.form;
    // The limit is added to a rule read from the event, and that rule is then set on the event
    // again. A null zone makes the new date-time floating.
    if (c.until != nullptr) {
      JexRecurrenceRule rule;
      ASSERT_NE(JexRecurrenceRuleConstruct(&rule, JexMemoryGetAllocator()), nullptr);
      JexDateTime until;
      ASSERT_NE(JexDateTimeConstructCStr(&until, c.until, nullptr), nullptr);
      ASSERT_TRUE(JexCalendarEventGetRecurrenceRule(&e, &rule));
      EXPECT_TRUE(JexRecurrenceRuleSetUntil(&rule, &until));
      EXPECT_TRUE(JexCalendarEventSetRecurrenceRule(&e, &rule));
      // Both are gone before the event is questioned, so the text and the searches below depend on
      // what the event itself holds.
      JexDateTimeDestruct(&until);
      JexRecurrenceRuleDestruct(&rule);
    }
    JexString text;
    JexStringConstructDefault(&text, JexMemoryGetAllocator());
    EXPECT_TRUE(JexCalendarEventGetRecurrenceRuleString(&e, &text)) << c.form;
    // The limit keeps its floating form in the text: it is applied in the start's zone but not
    // rewritten as a UTC time.
    EXPECT_STREQ(text.text, c.written) << c.form;
    JexStringDestruct(&text);
    EXPECT_EQ(Next(&e, Instant("20250301T000000Z"), 10), c.occurrences) << c.form;
    Texts backward(c.occurrences.rbegin(), c.occurrences.rend());
    EXPECT_EQ(Previous(&e, Instant("20250401T000000Z"), 10), backward) << c.form;
    const JexTime last = Instant(c.occurrences.back().c_str());
    EXPECT_TRUE(JexCalendarEventIsOccurringAt(&e, last + 30 * 60 * kSecond)) << c.form;
    // Two hours after the last start the one-hour event is over, so only a further occurrence
    // could fall into this window.
    EXPECT_FALSE(JexCalendarEventHasOccurrenceBetween(&e, last + 2 * 3600 * kSecond, last + 30 * kDay))
        << c.form;
    JexCalendarEventDestruct(&e);
  }
  // Destructed after the loop because each event in it is built with this zone.
  JexTimezoneDestruct(&plusOne);
}

// An event without an end gives one occurrence, its start, even with a daily rule, and that one
// goes on without limit. From 1 January 2025 on, any instant asked for is inside it, here one in
// 2030, while the second before the start is not.
TEST_F(CalendarEventTest, EventWithoutEnd) {
  JexCalendarEvent e;
  ASSERT_TRUE(Build(&e, "20250101T080000Z", nullptr, "FREQ=DAILY"));
  JexCalendarPeriod p;
  JexCalendarPeriodConstructDefault(&p);
  ASSERT_TRUE(JexCalendarEventGetNextOccurrence(&e, Instant("20241201T000000Z"), true, &p));
  EXPECT_EQ(JexCalendarPeriodGetStartTime(&p), Instant("20250101T080000Z"));
  EXPECT_FALSE(JexCalendarPeriodHasEnd(&p));
  // The daily rule would give 2 January, but after the start there is nothing more to find.
  EXPECT_FALSE(JexCalendarEventGetNextOccurrence(&e, Instant("20250101T080000Z"), false, &p));
  EXPECT_TRUE(JexCalendarEventIsOccurringAt(&e, Instant("20300101T000000Z")));
  EXPECT_FALSE(JexCalendarEventIsOccurringAt(&e, Instant("20250101T075959Z")));
  JexCalendarPeriodDestruct(&p);
  JexCalendarEventDestruct(&e);
}

// Added dates are merged with the weekly rule in order of time. One without a duration takes the
// event's hour; one written as a period keeps its own length. The date of 5 January is both added
// and excluded, and the exclusion wins.
TEST_F(CalendarEventTest, RecurrenceDates) {
  JexCalendarEvent e;
  ASSERT_TRUE(Build(&e, "20250101T080000Z", "PT1H", "FREQ=WEEKLY"));
  ASSERT_TRUE(JexCalendarEventAddRecurrenceDateCStr(&e, "20250103T100000Z", nullptr));
  ASSERT_TRUE(JexCalendarEventAddRecurrenceDateCStr(&e, "20250104T100000Z/PT2H", nullptr));
  ASSERT_TRUE(JexCalendarEventAddRecurrenceDateCStr(&e, "20250105T100000Z", nullptr));
  ASSERT_TRUE(JexCalendarEventAddExceptionDateCStr(&e, "20250105T100000Z", nullptr));
  EXPECT_EQ(
      Next(&e, Instant("20250101T000000Z"), 4),
      (Texts{"20250101T080000Z", "20250103T100000Z", "20250104T100000Z", "20250108T080000Z"}));
  JexCalendarPeriod p;
  JexCalendarPeriodConstructDefault(&p);
  // 10:00 plus the date's own two hours ends at 12:00. The date of 3 January below has no duration
  // and ends at 11:00, after the event's one hour.
  ASSERT_TRUE(JexCalendarEventGetNextOccurrence(&e, Instant("20250104T000000Z"), true, &p));
  EXPECT_EQ(JexCalendarPeriodGetEndTime(&p), Instant("20250104T120000Z"));
  ASSERT_TRUE(JexCalendarEventGetNextOccurrence(&e, Instant("20250102T000000Z"), true, &p));
  EXPECT_EQ(JexCalendarPeriodGetEndTime(&p), Instant("20250103T110000Z"));
  // Going back from 7 January the excluded 5th is passed over, so the 4th is the answer.
  EXPECT_EQ(JexCalendarEventGetPreviousOccurrenceTime(&e, Instant("20250107T000000Z"), true),
            Instant("20250104T100000Z"));
  // 11:30 is inside only because of the two-hour period; with the event's own hour it would have
  // ended at 11:00.
  EXPECT_TRUE(JexCalendarEventIsOccurringAt(&e, Instant("20250104T113000Z")));
  EXPECT_FALSE(JexCalendarEventIsOccurringAt(&e, Instant("20250105T103000Z")));
  EXPECT_TRUE(JexCalendarEventIsOccurringAt(&e, Instant("20250108T083000Z")));
  JexVector<JexString> texts;
  JexVectorStringConstructDefault(&texts, JexMemoryGetAllocator());
  ASSERT_TRUE(JexCalendarEventGetRecurrenceDateStrings(&e, &texts));
  // Three texts although only two of the dates occur: an exclusion hides a date from the searches
  // but does not take it off the list.
  ASSERT_EQ(texts.end - texts.begin, 3);
  EXPECT_STREQ(texts.begin[1].text, "20250104T100000Z/PT2H");
  JexVectorStringDestruct(&texts);
  JexCalendarPeriodDestruct(&p);
  JexCalendarEventDestruct(&e);
}

// COUNT limits the rule alone. Its two days end on 2 January, and the search must still go on to
// the added date of the 10th instead of stopping where the rule does.
TEST_F(CalendarEventTest, RecurrenceDateAfterTheLastRuleOccurrenceIsFound) {
  JexCalendarEvent e;
  ASSERT_TRUE(Build(&e, "20250101T080000Z", "PT1H", "FREQ=DAILY;COUNT=2"));
  ASSERT_TRUE(JexCalendarEventAddRecurrenceDateCStr(&e, "20250110T100000Z", nullptr));
  EXPECT_EQ(Next(&e, Instant("20250101T000000Z"), 5),
            (Texts{"20250101T080000Z", "20250102T080000Z", "20250110T100000Z"}));
  JexCalendarEventDestruct(&e);
}

// The event falls on the last Sunday of March at 02:00 in a +01:00 zone, which is 01:00 UTC; in
// 2025 that is 30 March. With no duration it covers no time, so the window checks below decide
// whether its single instant counts.
TEST_F(CalendarEventTest, ZeroDurationObservanceQueries) {
  JexTimezone plusOne;
  ASSERT_NE(JexFixedTimezoneConstruct(&plusOne, 3600 * kSecond, JexMemoryGetAllocator()), nullptr);
  JexCalendarEvent e;
  ASSERT_TRUE(Build(&e, "19700329T020000", "PT0S", "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", &plusOne));
  JexCalendarPeriod p;
  JexCalendarPeriodConstructDefault(&p);
  ASSERT_TRUE(JexCalendarEventGetPreviousOccurrence(&e, Instant("20250601T000000Z"), true, &p));
  // The period's start keeps the event's zone, so its text shows the wall-clock 02:00 without a Z
  // and not the 01:00 UTC instant.
  EXPECT_EQ(Text(&p.start), "20250330T020000");
  ASSERT_TRUE(JexCalendarEventGetNextOccurrence(&e, Instant("20250601T000000Z"), true, &p));
  EXPECT_EQ(Text(&p.start), "20260329T020000");
  ASSERT_TRUE(JexCalendarEventGetPreviousOccurrence(&e, Instant("20241231T000000Z"), true, &p));
  EXPECT_EQ(Text(&p.start), "20240331T020000");
  // A window includes its first instant and excludes its last. The occurrence at 01:00:00 is found
  // when the window begins there, but not when it begins a second later or ends exactly then.
  EXPECT_TRUE(JexCalendarEventHasOccurrenceBetween(&e, Instant("20250330T010000Z"),
                                                   Instant("20250330T010001Z")));
  EXPECT_FALSE(JexCalendarEventHasOccurrenceBetween(&e, Instant("20250330T010001Z"),
                                                    Instant("20250401T000000Z")));
  EXPECT_FALSE(JexCalendarEventHasOccurrenceBetween(&e, Instant("20250301T000000Z"),
                                                    Instant("20250330T010000Z")));
  JexCalendarPeriodDestruct(&p);
  JexCalendarEventDestruct(&e);
  JexTimezoneDestruct(&plusOne);
}

TEST_F(CalendarEventTest, OverlapAndInProgress) {
  JexCalendarEvent e;
  ASSERT_TRUE(Build(&e, "20250101T080000Z", "PT1H", "FREQ=DAILY"));
  EXPECT_TRUE(JexCalendarEventIsOccurringAt(&e, Instant("20250105T083000Z")));
  // 09:00 is the end of the hour that began at 08:00, and the end no longer belongs to the
  // occurrence.
  EXPECT_FALSE(JexCalendarEventIsOccurringAt(&e, Instant("20250105T090000Z")));
  // One second of overlap is enough, here the last second of an occurrence and in the next check
  // the first one.
  EXPECT_TRUE(JexCalendarEventHasOccurrenceBetween(&e, Instant("20250105T085959Z"),
                                                   Instant("20250105T100000Z")));
  EXPECT_TRUE(JexCalendarEventHasOccurrenceBetween(&e, Instant("20250105T000000Z"),
                                                   Instant("20250105T080001Z")));
  // The window fills the gap between two days exactly. It touches the end of one occurrence and
  // the start of the next, and neither contact counts as overlap.
  EXPECT_FALSE(JexCalendarEventHasOccurrenceBetween(&e, Instant("20250105T090000Z"),
                                                    Instant("20250106T080000Z")));
  EXPECT_FALSE(JexCalendarEventHasOccurrenceBetween(&e, Instant("20241201T000000Z"),
                                                    Instant("20241231T000000Z")));
  JexCalendarEventDestruct(&e);
}

TEST_F(CalendarEventTest, ConstructorsUndoOnAllocationFailure) {
  // The callback reports false as soon as one step fails and true only when the event was built,
  // filled, copied and assigned. What was constructed before a failing step is still destructed on
  // the way out.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexDateTime s;
    JexDateTimeConstructCStr(&s, "20250101T080000Z", nullptr);
    JexCalendarEvent e, copy, assigned;
    bool ok = JexCalendarEventConstruct(&e, &s, nullptr, a) != nullptr;
    if (ok) {
      // The chain stops at the first failure and leaves the event partly filled; it must still be
      // fit for the destruct call below.
      ok = JexCalendarEventSetRecurrenceRuleCStr(&e, "FREQ=WEEKLY;BYDAY=MO,TU;BYMONTH=1") &&
           JexCalendarEventAddRecurrenceDateCStr(&e, "20250110T100000Z/PT2H", nullptr) &&
           JexCalendarEventAddExceptionDateCStr(&e, "20250107T080000Z", nullptr);
      if (ok && JexCalendarEventConstructCopy(&copy, &e) != nullptr) {
        JexCalendarEventConstruct(&assigned, &s, nullptr, a);
        ok = JexCalendarEventAssign(&assigned, &copy) != nullptr;
        if (ok) {
          // One date of each kind was added to the source, so these counts show that both lists
          // came through the copy and then the assignment.
          EXPECT_EQ(assigned.recurrenceDates.count, 1u);
          EXPECT_EQ(assigned.exceptionDates.count, 1u);
        }
        JexCalendarEventDestruct(&assigned);
        JexCalendarEventDestruct(&copy);
      } else {
        // Also reached when an earlier step had failed and the copy was not tried; the result is
        // false in both cases.
        ok = false;
      }
      JexCalendarEventDestruct(&e);
    }
    JexDateTimeDestruct(&s);
    return ok;
  });
}

}  // namespace
