// Shared fixture of the calendar tests: starts the calendar library for each
// test and gives short helpers for date-times.
#ifndef TESTS_CALENDAR_CALENDARTEST_H
#define TESTS_CALENDAR_CALENDARTEST_H

#include <gtest/gtest.h>

#include <string>

#include "jex/calendar/jexdatetime.h"
#include "jex/os/jexmemory.h"

class CalendarTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexCalendarInitialize()); }
  void TearDown() override { JexCalendarUninitialize(); }

  static std::string Text(const JexDateTime* dt) {
    JexString s;
    JexStringConstructDefault(&s, JexMemoryGetAllocator());
    EXPECT_TRUE(JexDateTimeGetString(dt, &s));
    std::string result(s.text, s.length);
    JexStringDestruct(&s);
    return result;
  }
  // Instant of a UTC text such as "20250101T000000Z".
  static JexTime Instant(const char* utcText) {
    JexDateTime dt;
    if (JexDateTimeConstructCStr(&dt, utcText, nullptr) == nullptr) {
      ADD_FAILURE() << "bad text " << utcText;
      return JEX_TIME_INFINITE;
    }
    JexTime t = JexDateTimeGetTime(&dt);
    JexDateTimeDestruct(&dt);
    return t;
  }
  // The UTC text of an instant.
  static std::string UtcText(JexTime t) {
    JexDateTime dt;
    if (JexDateTimeConstructFromWall(&dt, t, JexTimezoneGetUtc()) == nullptr) return "none";
    std::string s = Text(&dt);
    JexDateTimeDestruct(&dt);
    return s;
  }
};

#endif
