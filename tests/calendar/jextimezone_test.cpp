/*
 * Checks fixed, UTC and local time zones, whose offsets are nanoseconds east of UTC. A zone
 * answers two questions: the offset at an instant, and the offset at wall-clock fields, with
 * JEX_TIME_INFINITE when there is none. The local zone depends on process-wide state, the TZ
 * variable and a replaceable table of system functions, so a test that changes either puts it
 * back. The fixture keeps the library started, and the test that stops it starts it again.
 */
#include "jex/calendar/jextimezone.h"

#include <stdlib.h>
#include <time.h>

#include "calendartest.h"
#include "common/failingallocator.h"

namespace jextimezone_test {

namespace {

// Nanoseconds in an hour. The LL suffixes keep the product in 64 bits, since 3.6e12 does not fit a
// 32-bit int.
constexpr JexTime kHour = 3600LL * 1000000000LL;

using TimezoneTest = CalendarTest;

TEST_F(TimezoneTest, FixedZoneAnswersItsOffsetToBothQuestions) {
  JexTimezone tz;
  JexTime offset = 19800000000000LL;  // +5:30
  ASSERT_NE(JexFixedTimezoneConstruct(&tz, offset, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, 0), offset);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, -123456789), offset);
  // February 30, 25:61:61 and -1 nanoseconds are no real reading, yet a fixed zone answers without
  // judging the fields. The local zone refuses such input.
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&tz, 2025, 2, 30, 25, 61, 61, -1), offset);
  JexTimezoneDestruct(&tz);
}

TEST_F(TimezoneTest, UtcZoneIsOneObjectAndAnotherZeroZoneIsNotIt) {
  EXPECT_EQ(JexTimezoneGetUtc()->object, JexTimezoneGetUtc()->object);
  EXPECT_NE(JexTimezoneGetUtc()->object, nullptr);
  JexTimezone zero;
  ASSERT_NE(JexFixedTimezoneConstruct(&zero, 0, JexMemoryGetAllocator()), nullptr);
  // Sameness is identity of the zone object, not equality of offsets: two zero zones differ, while
  // a copy shares its source's object. Handle and copy each need their own destruct.
  EXPECT_FALSE(JexTimezoneIsSame(&zero, JexTimezoneGetUtc()));
  JexTimezone copy;
  JexTimezoneConstructCopy(&copy, &zero);
  EXPECT_TRUE(JexTimezoneIsSame(&zero, &copy));
  JexTimezoneDestruct(&copy);
  JexTimezoneDestruct(&zero);
}

TEST_F(TimezoneTest, ConstructorsUndoOnAllocationFailure) {
  // The lambda returns false when the constructor gave null and true once a whole round went
  // through. After a null there is nothing to destruct, because the constructor has to release
  // what it took.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexTimezone tz;
    if (JexFixedTimezoneConstruct(&tz, kHour, a) == nullptr) return false;
    JexTimezoneDestruct(&tz);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexTimezone tz;
    if (JexLocalTimezoneConstruct(&tz, a) == nullptr) return false;
    JexTimezoneDestruct(&tz);
    return true;
  });
}

TEST_F(TimezoneTest, StartUpIsCounted) {
  // The fixture holds one start.
  ASSERT_TRUE(JexCalendarInitialize());
  const void* utc = JexTimezoneGetUtc()->object;
  // This stop matches the extra start above, so the count goes from two to one and the UTC object
  // must stay the same one.
  JexCalendarUninitialize();
  EXPECT_EQ(JexTimezoneGetUtc()->object, utc);
  EXPECT_NE(JexCalendarGetLogCategory(), JEX_LOGCATEGORY_INVALID);
}

TEST_F(TimezoneTest, LastStopStopsTheLibrary) {
  JexCalendarUninitialize();  // the fixture's start
  EXPECT_EQ(JexCalendarGetLogCategory(), JEX_LOGCATEGORY_INVALID);
  EXPECT_EQ(JexTimezoneGetUtc()->object, nullptr);
  ASSERT_TRUE(JexCalendarInitialize());  // for the fixture's stop
  EXPECT_NE(JexTimezoneGetUtc()->object, nullptr);
}

// Sets TZ for the lifetime of the object.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // getenv points into the environment, which setenv may change, so the old value is copied into
    // a string first. hadOld_ keeps an unset TZ apart from an empty one.
    const char* old = getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

TEST_F(TimezoneTest, LocalZoneFollowsTheSystemZone) {
  ScopedTz tz("America/New_York");
  JexTimezone local;
  ASSERT_NE(JexLocalTimezoneConstruct(&local, JexMemoryGetAllocator()), nullptr);
  // 2025-01-15T12:00:00Z is winter (-5), 2025-07-15T12:00:00Z summer (-4).
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&local, Instant("20250115T120000Z")), -5 * kHour);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&local, Instant("20250715T120000Z")), -4 * kHour);
  // The part below a millisecond does not change the offset.
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&local, Instant("20250715T120000Z") + 999999), -4 * kHour);
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&local, 2025, 1, 15, 7, 0, 0, 0), -5 * kHour);
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&local, 2025, 7, 15, 8, 0, 0, 0), -4 * kHour);
  // Day, hour and minute out of range each yield no offset. They are not carried over, so February
  // 30 does not become March 2.
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&local, 2025, 2, 30, 8, 0, 0, 0), JEX_TIME_INFINITE);
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&local, 2025, 2, 3, 24, 0, 0, 0), JEX_TIME_INFINITE);
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&local, 2025, 2, 3, 8, 60, 0, 0), JEX_TIME_INFINITE);
  JexTimezoneDestruct(&local);
}

// Readings a zone repeats take their first instant, readings it skips the
// offset before the gap (so they move forward by its length), whatever the
// zone converted before: the system's mktime keeps the last offset it found
// and answers repeated readings by it.
TEST_F(TimezoneTest, LocalZoneReadsRepeatedAndSkippedTimesByOneRule) {
  constexpr JexTime kMinute = 60LL * 1000000000LL;
  // In the first row 02:30 occurs twice and the earlier pass has +2, so it is 00:30Z. In the
  // second 02:30 is skipped: the offset before the gap, +1, gives 01:30Z, which a Berlin clock
  // shows as 03:30.
  const struct {
    const char* zone;
    int32_t year, month, day, hour, minute;
    JexTime offset;
    const char* reading;  // the date-time built from the fields
  } rows[] = {
      {"Europe/Berlin", 2025, 10, 26, 2, 30, 2 * kHour, "20251026T023000"},
      {"Europe/Berlin", 2025, 3, 30, 2, 30, 1 * kHour, "20250330T033000"},
      {"America/New_York", 2025, 11, 2, 1, 30, -4 * kHour, "20251102T013000"},
      {"America/New_York", 2025, 3, 9, 2, 30, -5 * kHour, "20250309T033000"},
      {"Australia/Sydney", 2025, 4, 6, 2, 30, 11 * kHour, "20250406T023000"},
      {"Australia/Sydney", 2025, 10, 5, 2, 30, 10 * kHour, "20251005T033000"},
      {"Australia/Lord_Howe", 2025, 4, 6, 1, 45, 11 * kHour, "20250406T014500"},
      {"Australia/Lord_Howe", 2025, 10, 5, 2, 15, 10 * kHour + 30 * kMinute, "20251005T024500"},
  };
  for (const auto& row : rows) {
    ScopedTz tz(row.zone);
    JexTimezone local;
    ASSERT_NE(JexLocalTimezoneConstruct(&local, JexMemoryGetAllocator()), nullptr);
    // After a winter and after a summer reading, in both hemispheres.
    for (int32_t before : {1, 7, 1}) {
      EXPECT_NE(JexTimezoneGetOffsetAtFields(&local, 2025, before, 15, 12, 0, 0, 0),
                JEX_TIME_INFINITE);
      EXPECT_EQ(JexTimezoneGetOffsetAtFields(&local, row.year, row.month, row.day, row.hour,
                                             row.minute, 0, 0),
                row.offset)
          << row.zone << " " << row.reading << " after month " << before;
    }
    JexDateTime dt;
    ASSERT_NE(
        JexDateTimeConstruct(&dt, row.year, row.month, row.day, row.hour, row.minute, 0, 0, &local),
        nullptr);
    EXPECT_EQ(Text(&dt), row.reading) << row.zone;
    JexDateTime again;
    ASSERT_NE(JexDateTimeConstruct(&again, row.year, row.month, row.day, row.hour, row.minute, 0, 0,
                                   JexTimezoneGetUtc()),
              nullptr);
    // The same fields taken as UTC, less the offset, must give the instant: in the first row
    // 02:30Z minus two hours is 00:30Z.
    EXPECT_EQ(JexDateTimeGetTime(&dt), JexDateTimeGetTime(&again) - row.offset) << row.zone;
    JexDateTimeDestruct(&again);
    JexDateTimeDestruct(&dt);
    JexTimezoneDestruct(&local);
  }
}

// Both report failure and leave the output unset, as a system without an answer would.
bool RefuseUtc(int64_t, int64_t*) { return false; }
bool RefuseLocal(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int64_t*) { return false; }

TEST_F(TimezoneTest, LocalZoneGivesNoValueWhenTheSystemRefuses) {
  JexLocalTimezoneSystem refusing = {.offsetAtUtc = RefuseUtc, .offsetAtLocal = RefuseLocal};
  JexLocalTimezoneSetSystem(&refusing);
  JexTimezone local;
  ASSERT_NE(JexLocalTimezoneConstruct(&local, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&local, 0), JEX_TIME_INFINITE);
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&local, 2025, 1, 1, 0, 0, 0, 0), JEX_TIME_INFINITE);
  JexDateTime dt;
  EXPECT_EQ(JexDateTimeConstruct(&dt, 2025, 1, 1, 0, 0, 0, 0, &local), nullptr);
  // The table is process-wide, so it is taken out again before later tests convert local times.
  JexLocalTimezoneSetSystem(nullptr);
  JexTimezoneDestruct(&local);
}

}  // namespace

}  // namespace jextimezone_test
