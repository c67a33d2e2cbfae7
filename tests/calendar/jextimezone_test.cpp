#include "jex/calendar/jextimezone.h"

#include <stdlib.h>
#include <time.h>

#include "calendartest.h"
#include "common/failingallocator.h"

namespace jextimezone_test {

namespace {

constexpr JexTime kHour = 3600LL * 1000000000LL;

using TimezoneTest = CalendarTest;

TEST_F(TimezoneTest, FixedZoneAnswersItsOffsetToBothQuestions) {
  JexTimezone tz;
  JexTime offset = 19800000000000LL;  // +5:30
  ASSERT_NE(JexFixedTimezoneConstruct(&tz, offset, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, 0), offset);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&tz, -123456789), offset);
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&tz, 2025, 2, 30, 25, 61, 61, -1), offset);
  JexTimezoneDestruct(&tz);
}

TEST_F(TimezoneTest, UtcZoneIsOneObjectAndAnotherZeroZoneIsNotIt) {
  EXPECT_EQ(JexTimezoneGetUtc()->object, JexTimezoneGetUtc()->object);
  EXPECT_NE(JexTimezoneGetUtc()->object, nullptr);
  JexTimezone zero;
  ASSERT_NE(JexFixedTimezoneConstruct(&zero, 0, JexMemoryGetAllocator()), nullptr);
  EXPECT_FALSE(JexTimezoneIsSame(&zero, JexTimezoneGetUtc()));
  JexTimezone copy;
  JexTimezoneConstructCopy(&copy, &zero);
  EXPECT_TRUE(JexTimezoneIsSame(&zero, &copy));
  JexTimezoneDestruct(&copy);
  JexTimezoneDestruct(&zero);
}

TEST_F(TimezoneTest, ConstructorsUndoOnAllocationFailure) {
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
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&local, 2025, 2, 30, 8, 0, 0, 0), JEX_TIME_INFINITE);
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&local, 2025, 2, 3, 24, 0, 0, 0), JEX_TIME_INFINITE);
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&local, 2025, 2, 3, 8, 60, 0, 0), JEX_TIME_INFINITE);
  JexTimezoneDestruct(&local);
}

bool RefuseUtc(int64_t, int64_t*) { return false; }
bool RefuseLocal(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int64_t*) { return false; }

TEST_F(TimezoneTest, LocalZoneGivesNoValueWhenTheSystemRefuses) {
  JexLocalTimezoneSystem refusing = {RefuseUtc, RefuseLocal};
  JexLocalTimezoneSetSystem(&refusing);
  JexTimezone local;
  ASSERT_NE(JexLocalTimezoneConstruct(&local, JexMemoryGetAllocator()), nullptr);
  EXPECT_EQ(JexTimezoneGetOffsetAtTime(&local, 0), JEX_TIME_INFINITE);
  EXPECT_EQ(JexTimezoneGetOffsetAtFields(&local, 2025, 1, 1, 0, 0, 0, 0), JEX_TIME_INFINITE);
  JexDateTime dt;
  EXPECT_EQ(JexDateTimeConstruct(&dt, 2025, 1, 1, 0, 0, 0, 0, &local), nullptr);
  JexLocalTimezoneSetSystem(nullptr);
  JexTimezoneDestruct(&local);
}

}  // namespace

}  // namespace jextimezone_test
