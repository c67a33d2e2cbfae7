// Calendar time stamp text.
#include "jex/os/jexgregoriantime.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

namespace {

// Years divisible by 100 are leap only when 400 divides them too: 2000 is leap, 1900 is not. The
// 64-bit parameter takes the callers' unsigned and signed years unchanged.
bool IsLeapYear_(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be known to lie in 1 to 12, because it indexes the table unchecked. Each
// caller tests the month first.
unsigned DaysInMonth_(int64_t year, unsigned month) {
  static const unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear_(year)) return 29;
  return kDays[month - 1];
}

bool IsDigit_(char c) { return c >= '0' && c <= '9'; }

// Reads exactly count decimal digits at *p; advances past them.
bool ReadDigits_(const char*& p, int count, unsigned* value) {
  unsigned v = 0;
  for (int i = 0; i < count; ++i) {
    // The terminating null is not a digit, so a short text fails here before anything past its end
    // is read. On failure p and *value stay as they were.
    if (!IsDigit_(p[i])) return false;
    v = v * 10 + (unsigned)(p[i] - '0');
  }
  p += count;
  *value = v;
  return true;
}

bool Expect_(const char*& p, char c) {
  if (*p != c) return false;
  ++p;
  return true;
}

}  // namespace

// Parses date, time, optional fraction and a mandatory zone, for example
// "2024-02-29T12:30:45.25-05:30". Everything is collected in locals and stored only after the last
// check, so a rejected text leaves *time untouched.
JexGregorianTime* JexGregorianTimeConstructFromCStr(JexGregorianTime* time, const char* text) {
  if (time == nullptr || text == nullptr) return nullptr;
  const char* p = text;
  unsigned year, month, day, hour, minute, second;
  if (!ReadDigits_(p, 4, &year) || !Expect_(p, '-')) return nullptr;
  if (!ReadDigits_(p, 2, &month) || !Expect_(p, '-') || month < 1 || month > 12) return nullptr;
  if (!ReadDigits_(p, 2, &day) || (*p != 'T' && *p != ' ') || day < 1 || day > 31) return nullptr;
  ++p;
  if (!ReadDigits_(p, 2, &hour) || !Expect_(p, ':') || hour > 23) return nullptr;
  if (!ReadDigits_(p, 2, &minute) || !Expect_(p, ':') || minute > 59) return nullptr;
  // Second 60 is let through for leap seconds.
  if (!ReadDigits_(p, 2, &second) || second > 60) return nullptr;

  unsigned nanoseconds = 0;
  if (*p == '.') {
    ++p;
    // The first digit counts tenths of a second, so ".25" gives 2 * 100000000 + 5 * 10000000 =
    // 250000000.
    unsigned scale = 100000000;
    while (IsDigit_(*p)) {
      nanoseconds += (unsigned)(*p - '0') * scale;
      scale /= 10;  // digits past the ninth add 0
      ++p;
    }
  }

  int32_t offset = 0;
  if (*p == 'Z') {
    ++p;
  } else {
    if (*p == ' ') ++p;
    if (*p != '+' && *p != '-') return nullptr;
    int sign = *p == '-' ? -1 : 1;
    ++p;
    // The length of the digit run picks the layout: six for hhmmss, four for hhmm, two for hh with
    // optional ":mm" and ":ss". Counting does not move p.
    size_t digits = 0;
    while (IsDigit_(p[digits])) ++digits;
    unsigned hours = 0, minutes = 0, seconds = 0;
    if (digits == 6) {
      // The results can be ignored here because the run was just counted.
      ReadDigits_(p, 2, &hours);
      ReadDigits_(p, 2, &minutes);
      ReadDigits_(p, 2, &seconds);
    } else if (digits == 4) {
      ReadDigits_(p, 2, &hours);
      ReadDigits_(p, 2, &minutes);
    } else if (digits == 2) {
      ReadDigits_(p, 2, &hours);
      if (*p == ':') {
        ++p;
        if (!ReadDigits_(p, 2, &minutes)) return nullptr;
        if (*p == ':') {
          ++p;
          if (!ReadDigits_(p, 2, &seconds)) return nullptr;
        }
      }
    } else {
      return nullptr;
    }
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800 seconds.
    offset = sign * (int32_t)(hours * 3600 + minutes * 60 + seconds);
  }
  if (*p != '\0') return nullptr;
  // The earlier limit of 31 lets February 30 through; the month's real length is applied here.
  if (day > DaysInMonth_(year, month)) return nullptr;

  time->year = (uint16_t)year;
  time->month = (uint16_t)month;
  // The weekday is not worked out; both constructors store 0.
  time->dayOfWeek = 0;
  time->day = (uint16_t)day;
  time->hour = (uint16_t)hour;
  time->minute = (uint16_t)minute;
  time->second = (uint16_t)second;
  // The fraction is split over two fields: 123456789 becomes millisecond 123 and nanosecond
  // 456789.
  time->millisecond = (uint16_t)(nanoseconds / 1000000);
  time->nanosecond = nanoseconds % 1000000;
  time->offset = offset;
  return time;
}

JexGregorianTime* JexGregorianTimeConstructFromSystemTime(JexGregorianTime* time,
                                                          JexTime systemTime, bool local) {
  if (time == nullptr) return nullptr;
  // Floor division keeps the sub-second part positive before 1970.
  JexTime seconds = systemTime / JEX_TIME_NANOSECONDS_PER_SECOND;
  // Division truncates toward zero, so -1 gives 0 seconds and fraction -1, corrected below to
  // second -1 and fraction 999999999.
  JexTime fraction = systemTime % JEX_TIME_NANOSECONDS_PER_SECOND;
  if (fraction < 0) {
    fraction += JEX_TIME_NANOSECONDS_PER_SECOND;
    --seconds;
  }
  time_t t = (time_t)seconds;
  struct tm tm;
  if ((local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm)) == nullptr) return nullptr;
  // The year field has 16 bits, so a year outside 0 to 65535 is refused before the cast.
  if (tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 65535) return nullptr;
  time->year = (uint16_t)(tm.tm_year + 1900);
  time->month = (uint16_t)(tm.tm_mon + 1);
  time->dayOfWeek = 0;
  time->day = (uint16_t)tm.tm_mday;
  time->hour = (uint16_t)tm.tm_hour;
  time->minute = (uint16_t)tm.tm_min;
  time->second = (uint16_t)tm.tm_sec;
  time->millisecond = (uint16_t)(fraction / 1000000);
  time->nanosecond = (uint32_t)(fraction % 1000000);
  time->offset = local ? (int32_t)tm.tm_gmtoff : 0;
  return time;
}

char* JexGregorianTimeToCStr(const JexGregorianTime* time, char* buffer, JexSizeT size) {
  if (time == nullptr || buffer == nullptr) return nullptr;
  // The sum is 64-bit because a 16-bit millisecond count times 1000000 can exceed 32 bits. The
  // rest below a millisecond is cut off, not rounded.
  unsigned milliseconds =
      (unsigned)(((uint64_t)time->millisecond * 1000000 + time->nanosecond) / 1000000);
  int n = snprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", time->year, time->month,
                   time->day, time->hour, time->minute, time->second, milliseconds);
  // snprintf returns the length it needed without the terminator, so n equal to size already means
  // truncation. A 23-character stamp needs 24 bytes.
  if (n < 0 || (JexSizeT)n >= size) return nullptr;
  return buffer;
}

char* JexGregorianTimeToCStrWithOffset(const JexGregorianTime* time, char* buffer, JexSizeT size) {
  if (time == nullptr || buffer == nullptr) return nullptr;
  unsigned milliseconds =
      (unsigned)(((uint64_t)time->millisecond * 1000000 + time->nanosecond) / 1000000);
  const char* sign = time->offset < 0 ? "-" : "+";
  // The magnitude of the most negative offset still fits an unsigned word.
  uint32_t magnitude = time->offset < 0 ? 0u - (uint32_t)time->offset : (uint32_t)time->offset;
  // An offset of -19800 has magnitude 19800: 5 hours, 30 minutes, 0 seconds, printed as "-05:30".
  unsigned hours = magnitude / 3600, minutes = magnitude % 3600 / 60, seconds = magnitude % 60;
  int n;
  if (seconds != 0)
    n = snprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s%02d:%02d:%02d", time->year,
                 time->month, time->day, time->hour, time->minute, time->second, milliseconds, sign,
                 hours, minutes, seconds);
  else
    n = snprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s%02d:%02d", time->year,
                 time->month, time->day, time->hour, time->minute, time->second, milliseconds, sign,
                 hours, minutes);
  if (n < 0 || (JexSizeT)n >= size) return nullptr;
  return buffer;
}

// Here nanosecond is the whole fraction of a second, unlike the struct field, which holds only the
// part below a millisecond.
bool JexGregorianTimeCheck(unsigned year, unsigned month, unsigned day, unsigned hour,
                           unsigned minute, unsigned second, unsigned nanosecond) {
  if (month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth_(year, month)) return false;
  return hour <= 23 && minute <= 59 && second <= 60 && nanosecond <= 999999999u;
}

bool JexTimeFieldsValid(int year, int month, int day, int hour, int minute, int second,
                        int64_t nanosecond) {
  // The order matters: the month is range-checked before it is cast and used for the table lookup.
  if (month < 1 || month > 12 || day < 1 || day > (int)DaysInMonth_(year, (unsigned)month))
    return false;
  // Negative values count as too large.
  return (unsigned)hour <= 23 && (unsigned)minute <= 59 && (unsigned)second <= 60 &&
         (uint64_t)nanosecond <= 999999999u;
}
