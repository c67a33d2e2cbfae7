/*
 * Parses VTIMEZONE texts into zones and compares their offsets with known values and with the
 * system's own zone data. The observance with the latest onset at or before an instant supplies
 * its TZOFFSETTO; before the earliest onset, that observance's TZOFFSETFROM applies. Once
 * constructed, a zone is queried, copied and destructed through the general timezone functions.
 * Tests that compare with the local zone set TZ for the whole process before constructing that
 * zone and clear it after destructing it.
 */
#include "jex/calendar/jexvtimezone.h"

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "calendartest.h"
#include "common/failingallocator.h"
#include "common/logcapture.h"

namespace jexvtimezone_test {

namespace {

constexpr JexTime kHour = 3600LL * 1000000000LL;

using VTimezoneTest = CalendarTest;

// Both offsets are equal, so the zone is +1 before and after its onset. Lines end in CRLF here and
// in a bare LF in the New York text; the parser has to take both.
const char kMinimal[] =
    "BEGIN:VTIMEZONE\r\nTZID:Test\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0100\r\n"
    "TZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// Each DTSTART is a wall-clock time in the offset being left: 2007-03-11 02:00 at -5 is 07:00Z,
// and 2007-11-04 02:00 at -4 is 06:00Z. The RRULEs repeat this on the second Sunday of March and
// the first of November.
const char kNewYork[] =
    "BEGIN:VTIMEZONE\n"
    "TZID:America/New_York\n"
    "BEGIN:DAYLIGHT\n"
    "TZOFFSETFROM:-0500\n"
    "TZOFFSETTO:-0400\n"
    "TZNAME:EDT\n"
    "DTSTART:20070311T020000\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\n"
    "END:DAYLIGHT\n"
    "BEGIN:STANDARD\n"
    "TZOFFSETFROM:-0400\n"
    "TZOFFSETTO:-0500\n"
    "TZNAME:EST\n"
    "DTSTART:20071104T020000\n"
    "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\n"
    "END:STANDARD\n"
    "END:VTIMEZONE\n";

// The STANDARD onset reads 03:00 because the clock still runs at +11; that is 16:00Z on the day
// before, when clocks go back to 02:00.
const char kSydney[] =
    "BEGIN:VTIMEZONE\r\nTZID:Australia/Sydney\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+1100\r\nTZOFFSETTO:+1000\r\nTZNAME:AEST\r\n"
    "DTSTART:20080406T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU\r\nEND:STANDARD\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+1000\r\nTZOFFSETTO:+1100\r\nTZNAME:AEDT\r\n"
    "DTSTART:20081005T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=1SU\r\nEND:DAYLIGHT\r\n"
    "END:VTIMEZONE\r\n";

// A half-hour change both ways.
const char kLordHowe[] =
    "BEGIN:VTIMEZONE\nTZID:Australia/Lord_Howe\n"
    "BEGIN:STANDARD\nTZOFFSETFROM:+1100\nTZOFFSETTO:+1030\n"
    "DTSTART:20080406T020000\nRRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU\nEND:STANDARD\n"
    "BEGIN:DAYLIGHT\nTZOFFSETFROM:+1030\nTZOFFSETTO:+1100\n"
    "DTSTART:20081005T020000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=1SU\nEND:DAYLIGHT\n"
    "END:VTIMEZONE\n";

TEST_F(VTimezoneTest, MinimalZoneHasItsConstantOffsetAndTzid) {
  JexVTimezone tz;
  const char* end = nullptr;
  ASSERT_NE(JexVTimezoneConstruct(&tz, kMinimal, &end, JexMemoryGetAllocator()), nullptr);
  // sizeof counts the terminating null, so end must point at that null, just past the last line
  // break.
  EXPECT_EQ(end, kMinimal + sizeof kMinimal - 1);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, Instant("20250101T000000Z")), kHour);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, Instant("19600101T000000Z")), kHour);
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&tz, 2025, 6, 1, 12, 0, 0, 0), kHour);
  JexString tzid;
  JexStringConstructDefault(&tzid, JexMemoryGetAllocator());
  ASSERT_TRUE(JexVTimezoneGetTzid(&tz, &tzid));
  EXPECT_STREQ(tzid.text, "Test");
  JexStringDestruct(&tzid);
  JexTimezoneDestruct(&tz);
}

// An observance whose onset lies centuries before the reading asked for:
// the distance between them is beyond 64 bits of nanoseconds, and the
// reading still takes the observance's offset.
TEST_F(VTimezoneTest, AnOnsetCenturiesBackGivesItsOffset) {
  // 1730 to 2025 is 295 years, while signed 64-bit nanoseconds reach about 292. Either date fits
  // when counted from 1970; it is their difference that overflows.
  const char kOld[] =
      "BEGIN:VTIMEZONE\nTZID:Old/Onset\nBEGIN:STANDARD\nDTSTART:17300101T000000\n"
      "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nTZNAME:OLD\nEND:STANDARD\nEND:VTIMEZONE\n";
  JexVTimezone tz;
  ASSERT_NE(JexVTimezoneConstruct(&tz, kOld, nullptr, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&tz, 2025, 3, 30, 2, 30, 0, 0), 2 * kHour);
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&tz, 2262, 1, 1, 0, 0, 0, 0), 2 * kHour);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, Instant("20250330T003000Z")), 2 * kHour);
  JexTimezoneDestruct(&tz);
}

TEST_F(VTimezoneTest, RefusedTextsLogWhy) {
  struct Case {
    std::string text;
    const char* message;
  };
  const std::string body =
      "BEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0100\nEND:STANDARD\n";
  // Several texts break off right after the bad line, and the message expected is the one about
  // that line, not about the missing rest. In the last case TZID stands outside BEGIN:VTIMEZONE
  // and so does not count.
  const Case cases[] = {
      {"BEGIN:VTIMEZONE\n" + body + "END:VTIMEZONE\n", "Missing TZID in VTIMEZONE"},
      {"BEGIN:VTIMEZONE\nTZID:X\nEND:VTIMEZONE\n",
       "Missing STANDARD or DAYLIGHT component in VTIMEZONE"},
      {"BEGIN:VTIMEZONE\nTZID:X\nBEGIN:STANDARD\nEND:DAYLIGHT\n",
       "\"END:DAYLIGHT\" ends VTIMEZONE STANDARD component"},
      {"BEGIN:VTIMEZONE\nTZID:X\nTZID:Y\n", "Duplicate TZID in VTIMEZONE"},
      {"BEGIN:VTIMEZONE\nTZID:X\nno colon here\n", "Bad line \"no colon here\" in VTIMEZONE"},
      {"BEGIN:VTIMEZONE\nTZID:X\nBEGIN:STANDARD\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0100\nEND:STANDARD\n",
       "VTIMEZONE STANDARD component missing DTSTART"},
      {"BEGIN:VTIMEZONE\nTZID:X\nBEGIN:DAYLIGHT\nDTSTART:19700101T000000\nTZOFFSETTO:+0100\nEND:DAYLIGHT\n",
       "VTIMEZONE DAYLIGHT component missing TZOFFSETFROM"},
      {"BEGIN:VTIMEZONE\nTZID:X\nBEGIN:DAYLIGHT\nDTSTART:19700101T000000\nTZOFFSETFROM:+0100\nEND:DAYLIGHT\n",
       "VTIMEZONE DAYLIGHT component missing TZOFFSETTO"},
      {"BEGIN:VTIMEZONE\nTZID:X\nBEGIN:STANDARD\nTZOFFSETTO:+0100\nTZOFFSETTO:+0100\n",
       "Duplicate TZOFFSETTO in VTIMEZONE STANDARD component "},
      {"BEGIN:VTIMEZONE\nTZID:X\nBEGIN:STANDARD\nDTSTART:19700101T000000\nDTSTART:19700101T000000\n",
       "Duplicate DTSTART in VTIMEZONE STANDARD component"},
      {"BEGIN:VTIMEZONE\nTZID:X\nBEGIN:STANDARD\nRRULE:FREQ=DAILY\nRRULE:FREQ=DAILY\n",
       "Duplicate RRULE in VTIMEZONE STANDARD component "},
      {"BEGIN:VTIMEZONE\nTZID:X\nBEGIN:STANDARD\nTZOFFSETTO:+01:00\n", "Invalid UTC-OFFSET +01:00"},
      {"TZID:X", "Missing TZID in VTIMEZONE"},
  };
  for (const Case& c : cases) {
    // A capture per case keeps one text's errors out of the next one's count.
    JexTestLogCapture log("error@JexCalendar");
    JexVTimezone tz;
    EXPECT_EQ(JexVTimezoneConstruct(&tz, c.text.c_str(), nullptr, JexMemoryGetAllocator()), nullptr)
        << c.text;
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, c.message), 1) << c.text << "\n" << log.Dump();
  }
}

TEST_F(VTimezoneTest, UtcOffsets) {
  struct Case {
    const char* text;
    JexTime offset;
  };
  // A sign and then four or six digits are needed: +0530 is 5 * 3600 + 30 * 60 = 19800 seconds,
  // and +013045 is 5400 + 45. Failure is JEX_TIME_INFINITE and not zero, because -0000 is accepted
  // as a zero offset.
  const Case cases[] = {
      {"+0530", 19800LL * 1000000000LL},
      {"-0800", -8 * kHour},
      {"+013045", 5445LL * 1000000000LL},
      {"+2400", 24 * kHour},
      {"-0000", 0},
      {"0100", JEX_TIME_INFINITE},
      {"+1", JEX_TIME_INFINITE},
      {"+01:00", JEX_TIME_INFINITE},
      {"+01000", JEX_TIME_INFINITE},
      {"+0a00", JEX_TIME_INFINITE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JexVTimezoneParseUtcOffset(c.text, strlen(c.text)), c.offset) << c.text;
  }
}

TEST_F(VTimezoneTest, LowerCaseParametersDuplicatesAndOpenObservances) {
  JexTestLogCapture log("error@JexCalendar");
  // Lower-case names and the parameter on DTSTART do not change the result. A repeated
  // TZOFFSETFROM is logged but the zone is still built, unlike a repeated TZOFFSETTO, DTSTART or
  // RRULE, which gets the text refused. The text may also end without END:VTIMEZONE.
  const char text[] =
      "begin:vtimezone\ntzid:Lower\nbegin:standard\ndtstart;TZID=X:19700101T000000\ntzoffsetfrom:+0100\n"
      "tzoffsetfrom:+0200\ntzoffsetto:+0300\nend:standard\nbegin:daylight\ndtstart:20000101T000000\n"
      "tzoffsetfrom:+0300\ntzoffsetto:+0400\n";
  JexVTimezone tz;
  ASSERT_NE(JexVTimezoneConstruct(&tz, text, nullptr, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(
      log.Count(JEX_LOGLEVEL_ERROR, "Duplicate TZOFFSETFROM in VTIMEZONE STANDARD component "), 1);
  // Before the onset: the later TZOFFSETFROM; after: TZOFFSETTO; the open
  // daylight observance is dropped.
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, Instant("19600101T000000Z")), 2 * kHour);
  // If the open daylight observance from 2000 were kept, this would be +4.
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, Instant("20250101T000000Z")), 3 * kHour);
  JexTimezoneDestruct(&tz);
}

TEST_F(VTimezoneTest, DaylightSavingChanges) {
  JexVTimezone tz;
  ASSERT_NE(JexVTimezoneConstruct(&tz, kNewYork, nullptr, JexMemoryGetAllocator()), nullptr);
  // Before the earliest onset: the earliest observance's TZOFFSETFROM.
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, Instant("20000101T000000Z")), -5 * kHour);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, Instant("20250115T120000Z")), -5 * kHour);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, Instant("20250715T120000Z")), -4 * kHour);
  // The changes: 2025-03-09T07:00:00Z and 2025-11-02T06:00:00Z.
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, Instant("20250309T065959Z")), -5 * kHour);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, Instant("20250309T070000Z")), -4 * kHour);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, Instant("20251102T055959Z")), -4 * kHour);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, Instant("20251102T060000Z")), -5 * kHour);
  JexDateTime dt;
  // 02:30 falls in the gap. Read at the offset before it, -5, it is 07:30Z, which the clock shows
  // as 03:30 at -4.
  ASSERT_NE(JexDateTimeConstruct(&dt, 2025, 3, 9, 2, 30, 0, 0, &tz), nullptr);
  EXPECT_EQ(Text(&dt), "20250309T033000");
  JexDateTimeDestruct(&dt);
  // 01:30 comes twice and means the first pass, at -4. 02:30 comes once: the clock goes back from
  // 02:00 to 01:00, so 02:30 is reached at -5.
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&tz, 2025, 11, 2, 1, 30, 0, 0), -4 * kHour);
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&tz, 2025, 11, 2, 2, 30, 0, 0), -5 * kHour);
  // Agrees with the system tz database over two years of hours.
  setenv("TZ", "America/New_York", 1);
  tzset();
  JexTimezone local;
  ASSERT_NE(JexLocalTimezoneConstruct(&local, JexMemoryGetAllocator()), nullptr);
  // 17 shares no factor with 24, so the samples go through each hour of the day. The range has to
  // stay after the 2007 onsets, before which this text gives a constant -5.
  for (JexTime t = Instant("20240101T003000Z"); t < Instant("20260101T000000Z"); t += 17 * kHour) {
    ASSERT_EQ(JexTimezoneGetOffsetAtTime(&tz, t), JexTimezoneGetOffsetAtTime(&local, t))
        << UtcText(t);
  }
  JexTimezoneDestruct(&local);
  unsetenv("TZ");
  tzset();
  JexTimezoneDestruct(&tz);
}

TEST_F(VTimezoneTest, SouthernHemisphereZoneAgreesWithTheSystemZone) {
  JexVTimezone tz;
  ASSERT_NE(JexVTimezoneConstruct(&tz, kSydney, nullptr, JexMemoryGetAllocator()), nullptr);
  setenv("TZ", "Australia/Sydney", 1);
  tzset();
  JexTimezone local;
  ASSERT_NE(JexLocalTimezoneConstruct(&local, JexMemoryGetAllocator()), nullptr);
  // 71 hours is three days less one hour, so each sample falls an hour earlier in the day.
  // Starting in 2009 stays after the onsets of 2008, before which the text gives a constant +11.
  for (JexTime t = Instant("20090101T000000Z"); t < Instant("20120101T000000Z"); t += 71 * kHour) {
    ASSERT_EQ(JexTimezoneGetOffsetAtTime(&tz, t), JexTimezoneGetOffsetAtTime(&local, t))
        << UtcText(t);
    // The wall-clock reading of the instant leads back to it.
    JexDateTime dt;
    ASSERT_NE(JexDateTimeConstructFromWall(&dt, t, &tz), nullptr);
    JexDateTime again;
    ASSERT_NE(JexDateTimeConstruct(&again, dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second,
                                   0, &tz),
              nullptr);
    // This holds because no sample lies in the second pass of a repeated hour, 16:00Z to 17:00Z on
    // the Saturday before the April change. Such a reading stands for the first pass and would
    // lead back to an instant one hour earlier, so a new start or step has to miss that hour.
    EXPECT_EQ(JexDateTimeGetTime(&again), t) << Text(&dt);
    JexDateTimeDestruct(&again);
    JexDateTimeDestruct(&dt);
  }
  JexTimezoneDestruct(&local);
  unsetenv("TZ");
  tzset();
  JexTimezoneDestruct(&tz);
}

// A VTIMEZONE and the system zone read every wall clock of the change days
// alike: the first instant of a repeated time, the offset before a gap.
TEST_F(VTimezoneTest, WallClockReadingsAgreeWithTheSystemZone) {
  const struct {
    const char* text;
    const char* zone;
    int32_t month[2], day[2];  // the 2025 change days
  } zones[] = {
      {kNewYork, "America/New_York", {3, 11}, {9, 2}},
      {kSydney, "Australia/Sydney", {4, 10}, {6, 5}},
      {kLordHowe, "Australia/Lord_Howe", {4, 10}, {6, 5}},
  };
  for (const auto& z : zones) {
    JexVTimezone tz;
    ASSERT_NE(JexVTimezoneConstruct(&tz, z.text, nullptr, JexMemoryGetAllocator()), nullptr);
    setenv("TZ", z.zone, 1);
    tzset();
    JexTimezone local;
    ASSERT_NE(JexLocalTimezoneConstruct(&local, JexMemoryGetAllocator()), nullptr);
    for (int change = 0; change < 2; ++change) {
      // The first four hours take in the changes of all three zones. Minute 135 is 02:15, inside
      // Lord Howe's October gap from 02:00 to 02:30, and steps of five minutes also meet both
      // edges of that gap.
      for (int32_t minute = 0; minute < 4 * 60; minute += 5) {
        const int32_t month = z.month[change], day = z.day[change];
        EXPECT_EQ(
            JexTimezoneGetOffsetAtFields(&tz, 2025, month, day, minute / 60, minute % 60, 0, 0),
            JexTimezoneGetOffsetAtFields(&local, 2025, month, day, minute / 60, minute % 60, 0, 0))
            << z.zone << " " << month << "-" << day << " minute " << minute;
      }
    }
    JexTimezoneDestruct(&local);
    unsetenv("TZ");
    tzset();
    JexTimezoneDestruct(&tz);
  }
}

TEST_F(VTimezoneTest, OneZoneServesManyThreads) {
  JexVTimezone tz;
  ASSERT_NE(JexVTimezoneConstruct(&tz, kNewYork, nullptr, JexMemoryGetAllocator()), nullptr);
  JexTime summer = Instant("20250715T120000Z"), winter = Instant("20250115T120000Z");
  std::vector<std::thread> threads;
  // One counter per thread, so no lock is needed; the main thread reads them after the joins.
  std::vector<int> wrong(4, 0);
  for (int k = 0; k < 4; ++k) {
    // k is captured by value because the loop changes it while the threads run. Each round copies
    // and destructs a handle, so taking and dropping handles overlaps with lookups in other
    // threads.
    threads.emplace_back([&, k] {
      for (int i = 0; i < 50; ++i) {
        JexTimezone copy;
        JexTimezoneConstructCopy(&copy, &tz);
        if (JexTimezoneGetOffsetAtTime(&copy, (i + k) % 2 ? summer : winter) !=
            ((i + k) % 2 ? -4 : -5) * kHour) {
          ++wrong[k];
        }
        JexTimezoneDestruct(&copy);
      }
    });
  }
  // The joins must come before the destruct, since the threads use tz by reference.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  JexTimezoneDestruct(&tz);
}

TEST_F(VTimezoneTest, ConstructorUndoesOnAllocationFailure) {
  // A null must leave nothing allocated, however far parsing had got; a round that succeeds
  // destructs the zone itself.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVTimezone tz;
    if (JexVTimezoneConstruct(&tz, kNewYork, nullptr, a) == nullptr) return false;
    JexTimezoneDestruct(&tz);
    return true;
  });
}

}  // namespace

}  // namespace jexvtimezone_test
