/*
 * Checks recurrence rules: reading RRULE text, writing it back, the setters behind the single
 * fields, and cleanup when memory runs out. The reader test is one large table in which each row
 * gives a text, whether it is accepted, how the rule is written back and which error is logged.
 * Comparing the written form shows what the reader kept, including fields it skipped. COUNT and
 * UNTIL exclude each other throughout, and a rule without a frequency is valid but has no text.
 */
#include "jex/calendar/jexrecurrencerule.h"

#include <string>

#include "calendartest.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace {

using RecurrenceRuleTest = CalendarTest;

// "(none)" stands for a rule that cannot be written because it has no frequency, such as one read
// from COUNT=3. It is an expected result in the table, not an error.
std::string RuleText(const JexRecurrenceRule* rule) {
  JexString s;
  JexStringConstructDefault(&s, JexMemoryGetAllocator());
  std::string r = JexRecurrenceRuleGetString(rule, &s) ? std::string(s.text, s.length) : "(none)";
  JexStringDestruct(&s);
  return r;
}

// An unknown field name is logged and skipped, while BYSETPOS, which would change the meaning of
// the rule, makes the whole text fail. In FREQ=DAILY;;COUNT=5 the second semicolon becomes part of
// the name, so ;COUNT is unknown and the count is not applied.
TEST_F(RecurrenceRuleTest, ReaderTable) {
  struct Case {
    std::string text;  // may hold NUL bytes
    bool accepted;
    const char* written;  // the rule written back, when accepted
    const char* message;  // a message logged, or ""
  };
  using namespace std::string_literals;
  // Limits are tested on both sides: position 53 passes and 54 fails, second 60 passes, month 13
  // and month day 0 fail. INTERVAL=-4294967295 would become 1 if cut to 32 bits, so it has to be
  // checked at full width. COUNT=0 means no count and may stand beside UNTIL. The writer uses its
  // own field order, so BYWEEKNO given first comes out after BYMINUTE and BYYEARDAY.
  const Case cases[] = {
      {"RRULE:FREQ=MONTHLY;BYDAY=-1FR", true, "FREQ=MONTHLY;BYDAY=-1FR", ""},
      {"freq=weekly;byday=mo,we", true, "FREQ=WEEKLY;BYDAY=MO,WE", ""},
      {"FREQ=DAILY;COUNT=5;UNTIL=20250101T000000Z", false, "", ""},
      {"FREQ=DAILY;UNTIL=20250101T000000Z;COUNT=5", false, "", ""},
      {"FREQ=DAILY;UNTIL=20250101T000000Z;COUNT=0", true, "FREQ=DAILY;UNTIL=20250101T000000Z", ""},
      // A floating UNTIL stays floating (written back without its Z).
      {"FREQ=DAILY;UNTIL=20250101T090000", true, "FREQ=DAILY;UNTIL=20250101T090000", ""},
      {"FREQ=DAILY;BYSETPOS=1", false, "", "Unsupported field BYSETPOS in RRULE"},
      {"FREQ=DAILY;X-NAME=1", true, "FREQ=DAILY", "Invalid field X-NAME in RRULE"},
      {"FREQ=DAILY;COUNT", false, "", "Garbage at end of RRULE FREQ=DAILY;COUNT"},
      {"FREQ=DAILY;", true, "FREQ=DAILY", ""},
      {"FREQ=DAILY; ", false, "", "Garbage at end of RRULE FREQ=DAILY; "},
      {"FREQ=DAILY;;COUNT=5", true, "FREQ=DAILY", "Invalid field ;COUNT in RRULE"},
      {"FREQ=DAILY;FREQ=WEEKLY", false, "", "Duplicate FREQ in RRULE"},
      {"FREQ=DAILY;BYDAY=MO;BYDAY=TU", false, "", "Duplicate BYDAY in RRULE"},
      {"FREQ=FORTNIGHTLY", false, "", ""},
      {"FREQ=none", true, "(none)", ""},
      {"COUNT=3", true, "(none)", ""},
      {"", true, "(none)", ""},
      {"RRULE:", true, "(none)", ""},
      {"FREQ=DAILY;BYMONTHDAY=0", false, "", ""},
      {"FREQ=DAILY;BYMONTH=13", false, "", ""},
      {"FREQ=DAILY;BYMONTH=-1", false, "", ""},
      {"FREQ=DAILY;BYMONTHDAY=-31", true, "FREQ=DAILY;BYMONTHDAY=-31", ""},
      {"FREQ=DAILY;BYSECOND=60", true, "FREQ=DAILY;BYSECOND=60", ""},
      {"FREQ=DAILY;BYSECOND=-1", false, "", ""},
      {"FREQ=DAILY;BYHOUR=1,1,2,", true, "FREQ=DAILY;BYHOUR=1,1,2", ""},
      {"FREQ=DAILY;BYHOUR=1x", false, "", ""},
      {"FREQ=DAILY;BYHOUR=99999999999999", false, "", ""},
      {"FREQ=MONTHLY;BYDAY=0MO", false, "", ""},
      {"FREQ=MONTHLY;BYDAY=+0MO", false, "", ""},
      {"FREQ=MONTHLY;BYDAY=54MO", false, "", ""},
      {"FREQ=MONTHLY;BYDAY=+2TU", true, "FREQ=MONTHLY;BYDAY=2TU", ""},
      {"FREQ=MONTHLY;BYDAY=MO,TU,", true, "FREQ=MONTHLY;BYDAY=MO,TU", ""},
      {"FREQ=YEARLY;BYDAY=+0053MO", true, "FREQ=YEARLY;BYDAY=53MO", ""},
      {"FREQ=YEARLY;BYDAY=+0053MO,TU", false, "", ""},
      {"FREQ=YEARLY;BYDAY=MOX", false, "", ""},
      {"FREQ=DAILY;INTERVAL=0", false, "", ""},
      {"FREQ=DAILY;INTERVAL=-4294967295", false, "", ""},
      {"FREQ=DAILY;COUNT=-3", false, "", ""},
      {"FREQ=DAILY;INTERVAL=;WKST=", true, "FREQ=DAILY", ""},
      {"FREQ=WEEKLY;INTERVAL=2;COUNT=10;BYDAY=MO,-1FR;WKST=SU", true,
       "FREQ=WEEKLY;INTERVAL=2;COUNT=10;BYDAY=MO,-1FR;WKST=SU", ""},
      {"WKST=XX;FREQ=DAILY", false, "", ""},
      {"FREQ=YEARLY;BYWEEKNO=-53,53;BYYEARDAY=-366,1;BYMONTH=1,12;BYMINUTE=0,59", true,
       "FREQ=YEARLY;BYMINUTE=0,59;BYYEARDAY=-366,1;BYWEEKNO=-53,53;BYMONTH=1,12", ""},
      {"FREQ=DAILY;UNTIL=2025", false, "", ""},
      // A NUL or a broken sequence inside a field name must not turn COUNT
      // into an unknown field, and the rule into an unbounded one.
      {"FREQ=DAILY;C\0OUNT=5"s, false, "", "RRULE holds a NUL byte or invalid UTF-8"},
      {"FREQ=DAILY;COUNT=5\0"s, false, "", "RRULE holds a NUL byte or invalid UTF-8"},
      {"FREQ=DAILY;C\xC3OUNT=5", false, "", "RRULE holds a NUL byte or invalid UTF-8"},
      {"FREQ=DAILY;UNTIL\xFF=20250101T000000Z", false, "",
       "RRULE holds a NUL byte or invalid UTF-8"},
      {"FREQ=DAILY;X-N\xC3\xA4ME=1", true, "FREQ=DAILY", "Invalid field X-N\xC3\xA4ME in RRULE"},
  };
  for (const Case& c : cases) {
    JexTestLogCapture log("error@JexCalendar");
    JexString text;
    // The length is passed explicitly, since a plain C string would end at the first NUL and the
    // rows with one would never reach the reader whole.
    ASSERT_NE(
        JexStringConstructCStrLen(&text, c.text.data(), c.text.size(), JexMemoryGetAllocator()),
        nullptr);
    JexRecurrenceRule rule;
    JexRecurrenceRule* built =
        JexRecurrenceRuleConstructFromString(&rule, &text, JexMemoryGetAllocator());
    // The source text is destroyed before the rule is examined, so the rule must have its own copy
    // of whatever it keeps.
    JexStringDestruct(&text);
    EXPECT_EQ(built != nullptr, c.accepted) << c.text;
    if (built != nullptr) {
      EXPECT_EQ(RuleText(&rule), c.written) << c.text;
      JexRecurrenceRuleDestruct(&rule);
    }
    if (c.message[0] != '\0') {
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.message), 1) << c.text << "\n" << log.Dump();
    } else {
      // Rows that name no message expect a count of zero. That includes silent refusals such as
      // FREQ=FORTNIGHTLY: they return null without logging an error here.
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, ""), 0) << c.text << "\n" << log.Dump();
    }
  }
}

TEST_F(RecurrenceRuleTest, WrittenRuleReadsBackEqual) {
  JexRecurrenceRule a, b;
  ASSERT_NE(JexRecurrenceRuleConstructFromCStr(
                &a, "FREQ=YEARLY;INTERVAL=3;BYDAY=1SU,-1SA;BYMONTH=3,10;WKST=TH",
                JexMemoryGetAllocator()),
            nullptr);
  std::string text = RuleText(&a);
  // The second rule is built from the first one's output, so a field lost in writing would change
  // these values: WKST=TH is 4, and -1SA is weekday 6 at position -1.
  ASSERT_NE(JexRecurrenceRuleConstructFromCStr(&b, text.c_str(), JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(RuleText(&b), text);
  EXPECT_EQ(b.weekStart, 4);
  EXPECT_EQ(b.interval, 3);
  ASSERT_EQ(b.byDay.end - b.byDay.begin, 2);
  EXPECT_EQ(b.byDay.begin[1].weekday, 6);
  EXPECT_EQ(b.byDay.begin[1].position, -1);
  JexRecurrenceRuleDestruct(&a);
  JexRecurrenceRuleDestruct(&b);
}

TEST_F(RecurrenceRuleTest, SettersCheckAndKeepCountAndUntilApart) {
  JexRecurrenceRule rule;
  JexRecurrenceRuleConstruct(&rule, JexMemoryGetAllocator());
  EXPECT_FALSE(JexRecurrenceRuleSetFrequency(&rule, 8));
  EXPECT_FALSE(JexRecurrenceRuleSetFrequency(&rule, -1));
  EXPECT_TRUE(JexRecurrenceRuleSetFrequencyCStr(&rule, "hourly"));
  EXPECT_FALSE(JexRecurrenceRuleSetInterval(&rule, 0));
  // A count blocks UNTIL until it is reset to 0, and UNTIL then blocks a count in turn. Empty text
  // removes UNTIL again, after which the until time is infinite.
  EXPECT_TRUE(JexRecurrenceRuleSetCount(&rule, 4));
  EXPECT_FALSE(JexRecurrenceRuleSetUntilCStr(&rule, "20250101T000000Z"));
  EXPECT_TRUE(JexRecurrenceRuleSetCount(&rule, 0));
  EXPECT_TRUE(JexRecurrenceRuleSetUntilCStr(&rule, "20250101T000000Z"));
  EXPECT_FALSE(JexRecurrenceRuleSetCount(&rule, 1));
  EXPECT_NE(JexRecurrenceRuleGetUntilTime(&rule), JEX_TIME_INFINITE);
  EXPECT_TRUE(JexRecurrenceRuleSetUntilCStr(&rule, ""));
  EXPECT_EQ(JexRecurrenceRuleGetUntilTime(&rule), JEX_TIME_INFINITE);
  EXPECT_FALSE(JexRecurrenceRuleSetWeekStart(&rule, 7));
  // A null text is accepted and gives the default week start, 1 (Monday).
  EXPECT_TRUE(JexRecurrenceRuleSetWeekStartCStr(&rule, nullptr));
  EXPECT_EQ(rule.weekStart, 1);
  JexVector<int32_t> list;
  JexVectorInt32ConstructDefault(&list, JexMemoryGetAllocator());
  // 24 is one past the last valid hour, so the list as a whole is refused.
  ASSERT_TRUE(JexVectorInt32PushBack(&list, 24));
  EXPECT_FALSE(JexRecurrenceRuleSetByHour(&rule, &list));
  EXPECT_TRUE(JexRecurrenceRuleSetByMonthDayCStr(&rule, "1,-1"));
  EXPECT_FALSE(JexRecurrenceRuleSetByMonthDayCStr(&rule, "1,32"));
  // The list still holds the 24 from above. Two elements afterwards show that the getter replaces
  // the contents instead of appending, and that the refused "1,32" left 1,-1 in place.
  EXPECT_TRUE(JexRecurrenceRuleGetByMonthDay(&rule, &list));
  EXPECT_EQ(list.end - list.begin, 2);
  JexVectorInt32Destruct(&list);
  // The hourly frequency (3) is finer than the month days (4), so it decides.
  EXPECT_EQ(JexRecurrenceRuleGetFinestUnit(&rule), 3);
  JexRecurrenceRuleClear(&rule);
  EXPECT_EQ(JexRecurrenceRuleGetFinestUnit(&rule), 0);
  EXPECT_EQ(RuleText(&rule), "(none)");
  JexRecurrenceRuleDestruct(&rule);
}

TEST_F(RecurrenceRuleTest, FinestUnit) {
  struct Case {
    const char* text;
    int32_t unit;
  };
  // Units run from 1 for seconds to 7 for years, with 0 for no frequency. The result is the
  // smallest among the frequency and the BY fields present: a weekly rule (5) with BYMINUTE (2)
  // gives 2.
  const Case cases[] = {
      {"FREQ=YEARLY", 7},
      {"FREQ=YEARLY;BYMONTH=3", 6},
      {"FREQ=YEARLY;BYWEEKNO=2", 5},
      {"FREQ=MONTHLY;BYDAY=MO", 4},
      {"FREQ=DAILY;BYHOUR=3", 3},
      {"FREQ=WEEKLY;BYMINUTE=3", 2},
      {"FREQ=YEARLY;BYSECOND=1", 1},
      {"FREQ=SECONDLY", 1},
      {"FREQ=NONE", 0},
  };
  for (const Case& c : cases) {
    JexRecurrenceRule rule;
    ASSERT_NE(JexRecurrenceRuleConstructFromCStr(&rule, c.text, JexMemoryGetAllocator()), nullptr);
    EXPECT_EQ(JexRecurrenceRuleGetFinestUnit(&rule), c.unit) << c.text;
    JexRecurrenceRuleDestruct(&rule);
  }
}

TEST_F(RecurrenceRuleTest, ConstructorsUndoOnAllocationFailure) {
  // Several lists and an UNTIL give the rule many parts, so a failure can strike with some of them
  // already built.
  const char* text =
      "FREQ=YEARLY;BYDAY=1SU,2MO;BYMONTH=3,10;BYHOUR=1;BYMONTHDAY=1;UNTIL=20300101T000000Z";
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexRecurrenceRule rule, copy, assigned;
    if (JexRecurrenceRuleConstructFromCStr(&rule, text, a) == nullptr) return false;
    // A rule whose constructor failed is not destroyed; the ones built before it are.
    if (JexRecurrenceRuleConstructCopy(&copy, &rule) == nullptr) {
      JexRecurrenceRuleDestruct(&rule);
      return false;
    }
    JexRecurrenceRuleConstruct(&assigned, a);
    // The target of a failed assignment is still a constructed rule, so all three are destroyed on
    // either outcome.
    bool ok = JexRecurrenceRuleAssign(&assigned, &copy) != nullptr;
    if (ok) {
      // RuleText takes its memory from the default allocator, not from a, so writing the texts
      // cannot run into the failures being tested.
      EXPECT_EQ(RuleText(&assigned), RuleText(&rule));
    }
    JexRecurrenceRuleDestruct(&assigned);
    JexRecurrenceRuleDestruct(&copy);
    JexRecurrenceRuleDestruct(&rule);
    return ok;
  });
}

}  // namespace
