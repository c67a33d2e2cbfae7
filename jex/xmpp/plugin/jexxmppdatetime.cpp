/*
 * Converts between stanza date-time text and nanosecond counts. Parsing walks one cursor through
 * the text, each helper advancing it only on success, then turns the calendar fields into days and
 * seconds, subtracts the zone offset and stores the result last. Formatting goes the other way,
 * through 100-nanosecond ticks to whole seconds, days and a civil date. The functions share no
 * state.
 */
#include "jex/xmpp/plugin/jexxmppdatetime.h"

#include "jex/utils/jexstr.h"

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;
// 100-nanosecond ticks from 1601-01-01 to 1970-01-01.
constexpr int64_t kTicksFrom1601 = 116444736000000000;

// Reads exactly width decimal digits at *p into *value and advances.
bool ReadDigits_(const char** p, int width, int64_t* value) {
  // The terminating zero is not a digit, so a short text fails here before anything past its end
  // is read.
  int64_t v = 0;
  for (int i = 0; i < width; ++i) {
    char c = (*p)[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *p += width;
  *value = v;
  return true;
}

bool Expect_(const char** p, char c) {
  if (**p != c) return false;
  ++*p;
  return true;
}

bool IsLeap_(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 to the first of the month (month 1 to 12).
int64_t DaysBefore_(int64_t year, int64_t month) {
  static const int kCumulative[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t days = 0;
  // Counts upward only, so a year before 1970 would yield no year days; the parser refuses such
  // years before calling this.
  for (int64_t y = 1970; y < year; ++y) days += IsLeap_(y) ? 366 : 365;
  days += kCumulative[month - 1];
  // The table is for common years; from March on, a leap year has one more day behind it. For
  // March 2000: 10957 + 59 + 1 = 11017.
  if (month > 2 && IsLeap_(year)) ++days;
  return days;
}

// Civil date of a day count from 1970-01-01 (proleptic Gregorian).
void CivilFromDays_(int64_t days, int64_t* year, int* month, int* day) {
  // Counts from 0000-03-01, so that a leap day falls at the end of its year. Day 11017 becomes
  // 730485, exactly 5 eras of 146097 days, leaving day 0 of the era: 2000-03-01.
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  *day = (int)(dayOfYear - (153 * mp + 2) / 5 + 1);
  *month = (int)(mp < 10 ? mp + 3 : mp - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace

int64_t* JexXmppDateTimeParse(int64_t* time, const char* text) {
  if (time == nullptr || text == nullptr) return nullptr;
  const char* p = text;
  int64_t year, month, day, hour, minute, second;
  if (!ReadDigits_(&p, 4, &year) || !Expect_(&p, '-') || !ReadDigits_(&p, 2, &month) ||
      !Expect_(&p, '-') || !ReadDigits_(&p, 2, &day) || !Expect_(&p, 'T') ||
      !ReadDigits_(&p, 2, &hour) || !Expect_(&p, ':') || !ReadDigits_(&p, 2, &minute) ||
      !Expect_(&p, ':') || !ReadDigits_(&p, 2, &second)) {
    return nullptr;
  }
  // Hour 24 and second 60 pass and carry over in the sum below: 23:59:60 is the same moment as the
  // next midnight.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 60) {
    return nullptr;
  }
  int64_t nanos = 0;
  if (*p == '.') {
    ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      // Digits after the ninth are consumed but dropped; shorter fractions are padded, so ".5"
      // becomes 500000000.
      if (digits < 9) {
        nanos = nanos * 10 + (*p - '0');
        ++digits;
      }
      ++p;
    }
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int64_t offsetHours = 0, offsetMinutes = 0;
  if (*p == 'Z') {
    ++p;
  } else if (*p == '+' || *p == '-') {
    int64_t sign = *p == '-' ? -1 : 1;
    ++p;
    const char* digits = p;
    int run = 0;
    while (digits[run] >= '0' && digits[run] <= '9') ++run;
    // Four digits are hhmm, two are hh with an optional ":mm"; another run length is refused.
    if (run == 4) {
      ReadDigits_(&p, 2, &offsetHours);
      ReadDigits_(&p, 2, &offsetMinutes);
    } else if (run == 2) {
      ReadDigits_(&p, 2, &offsetHours);
      if (*p == ':') {
        ++p;
        if (!ReadDigits_(&p, 2, &offsetMinutes)) return nullptr;
        if (*p >= '0' && *p <= '9') return nullptr;
      }
    } else {
      return nullptr;
    }
    // The sign covers both parts: "-03:30" is -3 hours and -30 minutes, and subtracting them moves
    // the time later, to UTC.
    offsetHours *= sign;
    offsetMinutes *= sign;
  } else {
    return nullptr;
  }
  if (*p != 0 || year < 1970) return nullptr;
  int64_t days = DaysBefore_(year, month) + day - 1;
  int64_t seconds = ((days * 24 + hour - offsetHours) * 60 + minute - offsetMinutes) * 60 + second;
  // A time value holds moments up to the year 2262; later ones would wrap.
  int64_t result;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &result) ||
      __builtin_add_overflow(result, nanos, &result)) {
    return nullptr;
  }
  *time = result;
  return time;
}

int JexXmppDateTimeFormat(int64_t time, char* buffer, JexSizeT size) {
  int64_t ticks = time / 100 + kTicksFrom1601;
  if (ticks < 0) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    return -1;
  }
  // Whole seconds since 1970 of the tick count, rounded down as the tick
  // calendar does.
  int64_t seconds = (ticks - kTicksFrom1601) / 10000000;
  if ((ticks - kTicksFrom1601) % 10000000 < 0) --seconds;
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  // Division truncates towards zero, so times before 1970 need a borrowed day: second -1 gives
  // rest 86399 on day -1, 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  int64_t year;
  int month, day;
  CivilFromDays_(days, &year, &month, &day);
  return JexSnprintf(buffer, size, "%04d-%02d-%02dT%02d:%02d:%02dZ", (int)year, month, day,
                     (int)(rest / 3600), (int)(rest / 60 % 60), (int)(rest % 60));
}
