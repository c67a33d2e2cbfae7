// XMPP date-time reading and writing.
#include "jex/xmpp/plugin/jexxmppdatetime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the conversion between XMPP date-time text and a signed 64-bit count of nanoseconds since
// 1970 in UTC. The two helpers wrap the library calls and check their results on every use, while
// the tests supply tables of texts and values and the limits of the range.
constexpr int64_t kSecond = 1000000000;
constexpr int64_t kDay = 86400 * kSecond;

int64_t Parse(const char* text, bool* ok) {
  // An arbitrary start value that no table row expects, so a failed read that still writes to it
  // is noticed.
  int64_t value = -12345;
  *ok = JexXmppDateTimeParse(&value, text) == &value;
  if (!*ok) {
    EXPECT_EQ(value, -12345) << "failed reading changed the value";
  }
  return value;
}

std::string Format(int64_t value) {
  char buffer[32];
  int n = JexXmppDateTimeFormat(value, buffer, sizeof buffer);
  EXPECT_EQ(n, n < 0 ? -1 : (int)std::string(buffer).size());
  return buffer;
}

TEST(XmppDateTimeTest, ReadsTable) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  const int64_t y2000 = 946684800 * kSecond;
  // An offset is subtracted to reach UTC: 01:00 at +01:00 and 23:30 the day before at -00:30 are
  // both midnight. Fraction digits after the ninth are cut, and hour 24 rolls into the next day
  // while 25 is refused.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", true, 0},
      {"1969-12-31T23:59:59Z", false, 0},
      {"1970-01-01T00:00:00", false, 0},
      {"2000-01-01T00:00:00Z", true, y2000},
      {"2000-01-01T01:00:00+01:00", true, y2000},
      {"2000-01-01T01:00:00+0100", true, y2000},
      {"2000-01-01T01:00:00+01", true, y2000},
      {"1999-12-31T23:30:00-00:30", true, y2000},
      {"2000-01-01T00:00:00.5Z", true, y2000 + 500000000},
      {"2000-01-01T00:00:00.1234567891Z", true, y2000 + 123456789},
      {"2000-01-01T00:00:00.Z", true, y2000},
      {"2000-02-31T00:00:00Z", true, y2000 + (31 + 29 + 1) * kDay},  // 2000-03-02
      {"2000-01-01T24:00:00Z", true, y2000 + kDay},
      {"2000-13-01T00:00:00Z", false, 0},
      {"2000-00-01T00:00:00Z", false, 0},
      {"2000-01-32T00:00:00Z", false, 0},
      {"2000-01-01T25:00:00Z", false, 0},
      {"2000-01-01T00:60:00Z", false, 0},
      {"2000-01-01T00:00:61Z", false, 0},
      {"2000-1-01T00:00:00Z", false, 0},
      {"2000-01-01 00:00:00Z", false, 0},
      {"2000-01-01T00:00:00Zx", false, 0},
      {"2000-01-01T00:00:00+1:00", false, 0},
      {"2000-01-01T00:00:00+01:0", false, 0},
      {"2000-01-01T00:00:00+010", false, 0},
      {"", false, 0},
      // A time value ends in 2262: later years are refused, not wrapped.
      {"2262-04-11T23:47:16Z", true, 9223372036 * kSecond},
      {"2262-04-11T23:47:17Z", false, 0},
      {"9999-12-31T23:59:59Z", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool ok;
    int64_t value = Parse(c.text, &ok);
    EXPECT_EQ(ok, c.ok);
    // Values are compared only when both sides report success; a disagreement has already failed
    // above.
    if (ok && c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(XmppDateTimeTest, LeapDay) {
  bool ok1, ok2;
  int64_t march = Parse("2024-03-01T00:00:00Z", &ok1);
  int64_t leap = Parse("2024-02-29T00:00:00Z", &ok2);
  ASSERT_TRUE(ok1 && ok2);
  EXPECT_EQ(march - leap, kDay);
}

TEST(XmppDateTimeTest, WritesAndRoundTrips) {
  EXPECT_EQ(Format(1500000000), "1970-01-01T00:00:01Z");
  EXPECT_EQ(Format(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(Format(-99), "1970-01-01T00:00:00Z");  // ticks truncate towards zero
  // One whole tick, 100 ns, before 1970 rounds down to the previous second, and INT64_MIN likewise
  // to its earlier second.
  EXPECT_EQ(Format(-100), "1969-12-31T23:59:59Z");
  EXPECT_EQ(Format(INT64_MIN), "1677-09-21T00:12:43Z");
  EXPECT_EQ(Format(INT64_MAX), "2262-04-11T23:47:16Z");
  // 2000 has a 29 February and 2100 has none, so both century rules are covered.
  const char* texts[] = {"2024-01-15T12:00:00Z", "2000-02-29T23:59:59Z", "2100-03-01T00:00:00Z",
                         "1970-01-01T00:00:00Z"};
  for (const char* text : texts) {
    bool ok;
    int64_t value = Parse(text, &ok);
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(Format(value), text);
    // 999999999 is the largest fraction that stays within the same second.
    EXPECT_EQ(Format(value + 999999999), text);  // the fraction is dropped
  }
  char small[8];
  // The full length, 20, is returned even when the buffer is too small; eight bytes hold seven
  // characters and the terminator.
  EXPECT_EQ(JexXmppDateTimeFormat(0, small, sizeof small), 20);
  EXPECT_EQ(std::string(small), "1970-01");
}

}  // namespace
