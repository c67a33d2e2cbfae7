// Calendar date-times: normalisation, fields to instant and back, field
// arithmetic, week numbers, comparison, text, and their containers.
#include "jex/calendar/jexdatetime.h"

#include <string.h>

#include "jex/os/jexgregoriantime.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexstr.h"

namespace {

// The whole seconds that fit in a signed 64-bit count of nanoseconds: 9223372036 times 1000000000
// still fits, one second more does not.
constexpr int64_t kWrapSeconds = 9223372036LL;
// Days of the year before each month, the second row for leap years. The column is month - 1, so a
// month outside 1..12 must be caught before the lookup.
const int32_t kDaysBefore[2][12] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
const char* const kDayCodes[7] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

int64_t FloorDiv(int64_t a, int64_t b) {
  // C++ division rounds toward zero, which would break carries below zero. For -1 and 60 the
  // quotient is 0, the signs differ and a remainder exists, so it becomes -1; FloorMod then gives
  // 59, which is one minute borrowed and second 59.
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

int32_t YearLength(int64_t year) { return JexCalendarIsLeapYear(year) ? 366 : 365; }

// Counts 365 days for each year and then the leap days of the years before this one; the current
// year's own leap day comes in through the table. 1 March 2000 gives 30 * 365 + 7 - 0 + 0 + 61 - 1
// = 11017, and 1 January 1970 gives 0. The month must lie in 1..12, while the day may be any
// number.
int64_t DaysSinceEpoch(int64_t year, int32_t month, int32_t day) {
  int64_t dayOfYear = kDaysBefore[JexCalendarIsLeapYear(year) ? 1 : 0][month - 1] + day;
  return (year - 1970) * 365 + FloorDiv(year - 1969, 4) - FloorDiv(year - 1901, 100) +
         FloorDiv(year - 1601, 400) + dayOfYear - 1;
}

// The seconds of a reading since the epoch's, as if it were UTC.
int64_t SecondsSinceEpoch(int64_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                          int32_t second) {
  // The 64-bit day count comes first in the sum, so far-off years do not overflow 32 bits.
  return DaysSinceEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// Lets const getters bring the cached fields, offset and instant up to date. A read can therefore
// write to the object, so two threads reading the same date-time need a lock of their own.
JexDateTime* Mutable(const JexDateTime* dt) { return const_cast<JexDateTime*>(dt); }

// Normalises the seven fields; false when the year leaves the 32-bit range.
bool Normalize(JexDateTime* dt) {
  // Carries run from the smallest unit to the largest in 64-bit locals, and dt is written only
  // after the year passes its check, so a failure leaves it untouched. Nanosecond -1 becomes
  // 999999999 and takes one second away; month 14 becomes month 2 of the next year.
  if (dt->fieldsNormalized) return true;
  int64_t ns = dt->nanosecond, second = dt->second, minute = dt->minute, hour = dt->hour;
  int64_t day = dt->day, month = dt->month, year = dt->year;
  second += FloorDiv(ns, JEX_TIME_NANOSECONDS_PER_SECOND);
  ns = FloorMod(ns, JEX_TIME_NANOSECONDS_PER_SECOND);
  minute += FloorDiv(second, 60);
  second = FloorMod(second, 60);
  hour += FloorDiv(minute, 60);
  minute = FloorMod(minute, 60);
  day += FloorDiv(hour, 24);
  hour = FloorMod(hour, 24);
  // Months count from 1, so they are shifted to 0..11 for the division: month 0 gives m = -1,
  // which is December of the year before.
  int64_t m = month - 1;
  year += FloorDiv(m, 12);
  month = FloorMod(m, 12) + 1;
  // Whole 400-year cycles (146097 days) first, so that far-off days cost
  // no long walk; the loops below give the same result without them.
  if (day <= 0 || day > 366) {
    // Leaves day in 1..146097. The leap-year pattern repeats after 400 years, so month and year
    // type stay valid for the walk that follows.
    int64_t cycles = FloorDiv(day - 1, 146097);
    day -= cycles * 146097;
    year += cycles * 400;
  }
  while (day <= 0) {
    day += YearLength(month <= 2 ? year - 1 : year);
    --year;
  }
  while (day > 366) {
    // A year's step from January or February crosses this year's February, a step from a later
    // month crosses the next one's. The length of the year whose February is crossed is the one to
    // subtract.
    day -= YearLength(month <= 2 ? year : year + 1);
    ++year;
  }
  // A day past the month's end spills into the next month: 31 February 2023 becomes 3 March.
  while (day > JexCalendarDaysInMonth((int32_t)month, year)) {
    day -= JexCalendarDaysInMonth((int32_t)month, year);
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  if (year < INT32_MIN || year > INT32_MAX) return false;
  dt->nanosecond = (int32_t)ns;
  dt->second = (int32_t)second;
  dt->minute = (int32_t)minute;
  dt->hour = (int32_t)hour;
  dt->day = (int32_t)day;
  dt->month = (int32_t)month;
  dt->year = (int32_t)year;
  dt->fieldsNormalized = true;
  return true;
}

int32_t DayOfWeekOf(const JexDateTime* dt) {
  // Day 0, 1 January 1970, was a Thursday. Adding 4 makes the result 0 for Sunday to 6 for
  // Saturday, the order of kDayCodes.
  return (int32_t)FloorMod(DaysSinceEpoch(dt->year, dt->month, dt->day) + 4, 7);
}

int32_t WeekOfMonth(const JexDateTime* dt) {
  int64_t d = DayOfWeekOf(dt), w = dt->weekStart, k = dt->minimalDaysInFirstWeek;
  // p is the place of the month's first day within its week, 0 when it falls on weekStart.
  int64_t p = FloorMod(d - w - (dt->day - 1), 7);
  int64_t result = FloorDiv(dt->day - 1 + p, 7);
  // The opening week counts as week 1 only if at least k of its days lie in the month. With weeks
  // from Monday and k = 4, Friday 1 January 2021 has p = 4, leaving 3 days, so the result is 0;
  // Thursday 1 January 1970 has p = 3, leaving 4, so it is 1.
  if (7 - p >= k) ++result;
  return (int32_t)result;
}

JexTime ZoneOffsetAtTime(const JexDateTime* dt, JexTime instant) {
  return JexTimezoneGetOffsetAtTime(&dt->timezone, instant);
}

void FieldsFromDays(JexDateTime* dt, int64_t days) {
  // A first guess at the years since 1970. It is too high when leap days have piled up, and the
  // two loops correct it in either direction.
  int64_t n = FloorDiv(days, 365);
  // Days from 1 January 1970 to 1 January of the year 1970 + k, with the same leap-day terms as
  // DaysSinceEpoch: k = 3 gives 1095 + 1 = 1096.
  auto daysTo = [](int64_t k) {
    return 365 * k + FloorDiv(k + 1, 4) - FloorDiv(k + 69, 100) + FloorDiv(k + 369, 400);
  };
  while (daysTo(n) > days) --n;
  // D div 365 can fall short of the year for days before 1970 (the leap
  // days counted back make daysTo(n) smaller than 365 n); step forward to
  // the last year that starts on or before D.
  while (daysTo(n + 1) <= days) ++n;
  int64_t year = 1970 + n;
  // r is the zero-based day of the year. Day -1 gives n = -1 and r = 364; no later month starts
  // beyond it, so month keeps its preset 12 and the day is 364 - 334 + 1 = 31, hence 31 December
  // 1969.
  int64_t r = days - daysTo(n);
  int leap = JexCalendarIsLeapYear(year) ? 1 : 0;
  int32_t month = 12;
  for (int32_t m = 1; m <= 11; ++m) {
    if (r < kDaysBefore[leap][m]) {
      month = m;
      break;
    }
  }
  dt->year = (int32_t)year;
  dt->month = month;
  dt->day = (int32_t)(r - kDaysBefore[leap][month - 1] + 1);
}

// The six fields from the year to the second.
void SetFields(JexDateTime* dt, int32_t year, int32_t month, int32_t day, int32_t hour,
               int32_t minute, int32_t second) {
  dt->year = year;
  dt->month = month;
  dt->day = day;
  dt->hour = hour;
  dt->minute = minute;
  dt->second = second;
}

// Reads text of n characters into dt; false leaves dt partly changed.
bool ReadText(JexDateTime* dt, const char* text, JexSizeT n) {
  // Exactly 15 characters, such as 20240105T090000, or 16 with a closing Z. The length check makes
  // the fixed positions read below valid.
  if (text == nullptr || (n != 15 && n != 16)) return false;
  bool utc = n == 16;
  if (utc && text[15] != 'Z') return false;
  if (text[8] != 'T') return false;
  // Reads a fixed-width number that may begin with blanks and one plus sign: " 5" and "+5" both
  // give 5. A field without a digit, or with a blank after one, is refused.
  auto number = [&](JexSizeT at, JexSizeT width, int32_t* out) {
    int32_t value = 0;
    bool digits = false;
    JexSizeT i = at;
    while (i < at + width && (text[i] == ' ' || text[i] == '\t') && !digits) ++i;
    if (i < at + width && text[i] == '+') ++i;
    for (; i < at + width; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
      digits = true;
    }
    if (!digits) return false;
    *out = value;
    return true;
  };
  int32_t year, month, day, hour, minute, second;
  if (!number(0, 4, &year) || !number(4, 2, &month) || !number(6, 2, &day) ||
      !number(9, 2, &hour) || !number(11, 2, &minute) || !number(13, 2, &second)) {
    return false;
  }
  // Z overrides the zone that dt had, even a floating one. Without Z the zone and the floating
  // flag stay as they are.
  if (utc) {
    JexTimezoneAssign(&dt->timezone, JexTimezoneGetUtc());
    dt->floating = false;
  }
  SetFields(dt, year, month, day, hour, minute, second);
  dt->nanosecond = 0;
  // Instant and offset are marked unknown, so the next call looks up the offset for the new
  // reading instead of reusing the old one.
  dt->wall = JEX_TIME_INFINITE;
  dt->utcOffset = JEX_TIME_INFINITE;
  dt->fieldsNormalized = false;
  if (!JexDateTimeSetWallFromFields(dt)) return false;
  // Unchanged fields prove the reading was in range and exists in the zone. A year too far off for
  // the instant also passes here, with wall left infinite.
  if (dt->year == year && dt->month == month && dt->day == day && dt->hour == hour &&
      dt->minute == minute && dt->second == second && dt->nanosecond == 0) {
    return true;
  }
  // Fields out of their ranges are refused. A reading the zone skips moved
  // forward by the gap: it stands for the instant the offset before the
  // gap gives, and keeps the reading as written, so that it is written back
  // as read and a recurrence from it keeps its time of day.
  if (!JexTimeFieldsValid(year, month, day, hour, minute, second, 0) || second > 59 ||
      dt->wall == JEX_TIME_INFINITE) {
    return false;
  }
  const int64_t written = SecondsSinceEpoch(year, month, day, hour, minute, second) *
                          JEX_TIME_NANOSECONDS_PER_SECOND;
  // Takes the offset that ties the written reading to its instant. If 02:30 was moved to 03:30 and
  // the instant is 07:30 UTC, this stores -5 hours. All three cached parts are now set, so
  // JexDateTimeSetWallFromFields returns early and does not move the reading again.
  dt->utcOffset = written - dt->wall;
  SetFields(dt, year, month, day, hour, minute, second);
  return true;
}

void InitializeMembers(JexDateTime* dt, const JexTimezone* zone) {
  dt->nanosecond = dt->second = dt->minute = dt->hour = 0;
  dt->day = dt->month = 1;
  dt->year = 1970;
  dt->wall = 0;
  dt->utcOffset = 0;
  // Constructs the zone handle, so dt must not hold a live one yet. A null zone is stored as UTC
  // plus the floating flag, which gives arithmetic a usable zone in both cases.
  JexTimezoneConstructCopy(&dt->timezone, zone != nullptr ? zone : JexTimezoneGetUtc());
  // Weeks start on Monday (1 in kDayCodes) and need four days in the year or month to count as its
  // first.
  dt->weekStart = 1;
  dt->minimalDaysInFirstWeek = 4;
  dt->fieldsNormalized = true;
  dt->floating = zone == nullptr;
}

// A copy of dt's fields carried into UTC by pure arithmetic; false when the
// offset cannot be had.
bool UtcFields(const JexDateTime* dt, JexDateTime* out) {
  // Succeeds even when the instant does not fit in 64 bits, since only the fields and the offset
  // are needed from here on.
  if (!JexDateTimeSetWallFromFields(Mutable(dt))) return false;
  JexTime offset = dt->utcOffset;
  if (offset == JEX_TIME_INFINITE) return false;
  *out = *dt;  // fields only; the handle is not used
  // Division and remainder both round toward zero, so seconds and ns share the offset's sign and
  // together make up the whole offset.
  int64_t seconds = offset / JEX_TIME_NANOSECONDS_PER_SECOND;
  int64_t ns = offset % JEX_TIME_NANOSECONDS_PER_SECOND;
  // 23:30 at -5 hours: second is 18000, which carries 300 minutes; minute 330 leaves 30 and
  // carries 5 hours; hour 28 is then turned by Normalize into 04:30 of the next day. Nanoseconds
  // may be left out of range too and are carried there as well.
  int64_t second = (int64_t)out->second - seconds;
  int64_t nanosecond = (int64_t)out->nanosecond - ns;
  int64_t carry = FloorDiv(second, 60);
  out->second = (int32_t)FloorMod(second, 60);
  int64_t minute = out->minute + carry;
  carry = FloorDiv(minute, 60);
  out->minute = (int32_t)FloorMod(minute, 60);
  out->hour += (int32_t)carry;
  out->nanosecond = (int32_t)nanosecond;
  out->fieldsNormalized = false;
  return Normalize(out);
}

int CompareFieldsInUtc(const JexDateTime* a, const JexDateTime* b, bool* ok) {
  // These hold bitwise copies of the zone handles that still belong to a and b, so they must not
  // be destructed or used for zone lookups.
  JexDateTime x, y;
  if (!UtcFields(a, &x) || !UtcFields(b, &y)) {
    *ok = false;
    return 0;
  }
  *ok = true;
  // Ordered from the year down to the nanosecond, so the first difference decides.
  const int32_t xs[7] = {x.year, x.month, x.day, x.hour, x.minute, x.second, x.nanosecond};
  const int32_t ys[7] = {y.year, y.month, y.day, y.hour, y.minute, y.second, y.nanosecond};
  for (int i = 0; i < 7; ++i) {
    if (xs[i] != ys[i]) return xs[i] < ys[i] ? -1 : 1;
  }
  return 0;
}

// Hooks through which the containers copy, assign, destroy and order date-times; the zone handle
// inside rules out moving them about as plain bytes. Order and equality go by instant, so the same
// moment in two zones is one and the same set key.
struct DateTimeElementOps {
  using Type = JexDateTime;
  static constexpr bool kPlain = false;
  static bool Copy(JexDateTime* to, const JexDateTime* from) {
    return JexDateTimeConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexDateTime* to, const JexDateTime* from) {
    return JexDateTimeAssign(to, from) != nullptr;
  }
  static void Destruct(JexDateTime* x) { JexDateTimeDestruct(x); }
  static bool Equal(const JexDateTime* a, const JexDateTime* b) { return JexDateTimeEqual(a, b); }
  static int Compare(const JexDateTime* a, const JexDateTime* b) {
    // Builds a three-way result from two Less calls; values that are not less either way count as
    // equal.
    if (JexDateTimeLess(a, b)) return -1;
    return JexDateTimeLess(b, a) ? 1 : 0;
  }
};

using DateTimeVector = jexcontainers::Vector<DateTimeElementOps>;
using DateTimeSet = jexcontainers::Avl<JexSet<JexDateTime>, JexSetNode<JexDateTime>,
                                       DateTimeElementOps, jexcontainers::NoValueOps>;

}  // namespace

int64_t JexCalendarDaysSinceEpoch(int64_t year, int32_t month, int32_t day) {
  return DaysSinceEpoch(year, month, day);
}

bool JexCalendarIsLeapYear(int64_t year) {
  // 1900 divides by 100 but leaves 300 by 400, so it is a common year; 2000 leaves 0 and is a leap
  // year.
  return FloorMod(year, 4) == 0 && (FloorMod(year, 100) != 0 || FloorMod(year, 400) == 0);
}

int32_t JexCalendarDaysInMonth(int32_t month, int64_t year) {
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month numbers outside 1..12 give 0 rather than reading past the table.
  if (month < 1 || month > 12) return 0;
  return month == 2 && JexCalendarIsLeapYear(year) ? 29 : kDays[month - 1];
}

JexDayOfWeek* JexDayOfWeekConstructCStr(JexDayOfWeek* d, const char* text) {
  for (int32_t i = 0; i < 7; ++i) {
    // Matching ignores case, and the whole text must be the two-letter code. On null or unknown
    // text d is set to -1, which JexDayOfWeekAppendToString refuses.
    if (text != nullptr && JexStrCaseCmp(text, kDayCodes[i]) == 0) {
      *d = i;
      return d;
    }
  }
  *d = -1;
  return nullptr;
}

bool JexDayOfWeekAppendToString(const JexDayOfWeek* d, JexString* s) {
  if (*d < 0 || *d > 6) return false;
  return JexStringAppendCStr(s, kDayCodes[*d]) != nullptr;
}

JexDateTime* JexDateTimeConstructDefault(JexDateTime* dt) {
  // UTC is passed explicitly, because a null zone would make the value floating.
  InitializeMembers(dt, JexTimezoneGetUtc());
  return dt;
}

JexDateTime* JexDateTimeConstructFromWall(JexDateTime* dt, JexTime instant,
                                          const JexTimezone* zone) {
  InitializeMembers(dt, zone);
  // The offset lookup reads dt->timezone, so the members have to be initialised before it.
  dt->utcOffset = ZoneOffsetAtTime(dt, instant);
  dt->wall = instant;
  if (dt->utcOffset == JEX_TIME_INFINITE || !JexDateTimeSetFieldsFromWall(dt)) {
    JexDateTimeDestruct(dt);
    return nullptr;
  }
  return dt;
}

JexDateTime* JexDateTimeConstruct(JexDateTime* dt, int32_t year, int32_t month, int32_t day,
                                  int32_t hour, int32_t minute, int32_t second, int32_t nanosecond,
                                  const JexTimezone* zone) {
  InitializeMembers(dt, zone);
  // Fields out of range are carried over, not refused: month 13 of 2023 becomes January 2024. That
  // differs from the text constructors, which reject such input.
  SetFields(dt, year, month, day, hour, minute, second);
  dt->nanosecond = nanosecond;
  dt->wall = JEX_TIME_INFINITE;
  dt->utcOffset = JEX_TIME_INFINITE;
  dt->fieldsNormalized = false;
  if (!JexDateTimeSetWallFromFields(dt)) {
    JexDateTimeDestruct(dt);
    return nullptr;
  }
  return dt;
}

JexDateTime* JexDateTimeConstructFromString(JexDateTime* dt, const JexString* text,
                                            const JexTimezone* zone) {
  InitializeMembers(dt, zone);
  if (text == nullptr || !ReadText(dt, text->text, text->length)) {
    JexDateTimeDestruct(dt);
    return nullptr;
  }
  return dt;
}

JexDateTime* JexDateTimeConstructCStr(JexDateTime* dt, const char* text, const JexTimezone* zone) {
  InitializeMembers(dt, zone);
  if (text == nullptr || !ReadText(dt, text, strlen(text))) {
    JexDateTimeDestruct(dt);
    return nullptr;
  }
  return dt;
}

JexDateTime* JexDateTimeConstructCopy(JexDateTime* dt, const JexDateTime* other) {
  *dt = *other;
  // The struct copy also copied the raw handle; this constructs dt's own handle over it.
  JexTimezoneConstructCopy(&dt->timezone, &other->timezone);
  return dt;
}

void JexDateTimeDestruct(JexDateTime* dt) { JexTimezoneDestruct(&dt->timezone); }

JexDateTime* JexDateTimeAssign(JexDateTime* dt, const JexDateTime* other) {
  if (dt == other) return dt;
  // dt's own handle is set aside and put back after the struct copy, so that JexTimezoneAssign
  // gets the zone dt really holds as its target and not a bitwise copy of other's.
  JexTimezone zone = dt->timezone;
  *dt = *other;
  dt->timezone = zone;
  JexTimezoneAssign(&dt->timezone, &other->timezone);
  return dt;
}

static bool SetText(JexDateTime* dt, const char* text, JexSizeT n) {
  // ReadText can change the zone and the fields before it finds a fault, so the full old value is
  // kept for restoring.
  JexDateTime saved;
  JexDateTimeConstructCopy(&saved, dt);
  bool ok = ReadText(dt, text, n);
  if (!ok) JexDateTimeAssign(dt, &saved);
  JexDateTimeDestruct(&saved);
  return ok;
}

bool JexDateTimeSetString(JexDateTime* dt, const JexString* text) {
  return text != nullptr && SetText(dt, text->text, text->length);
}

bool JexDateTimeSetCStr(JexDateTime* dt, const char* text) {
  return text != nullptr && SetText(dt, text, strlen(text));
}

bool JexDateTimeGetString(const JexDateTime* dt, JexString* out) {
  // Six 32-bit numbers take at most 11 characters each, 66 in all; with the T, the Z and the
  // terminator that makes 69, so 80 bytes suffice.
  char buffer[80];
  int n = JexSnprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02d%s", dt->year, dt->month,
                      dt->day, dt->hour, dt->minute, dt->second,
                      JexDateTimeIsUtc(dt) && !dt->floating ? "Z" : "");
  if (n < 0 || (JexSizeT)n >= sizeof buffer) return false;
  return JexStringAssignCStrLen(out, buffer, (JexSizeT)n) != nullptr;
}

JexTime JexDateTimeGetTime(const JexDateTime* dt) {
  // Also returns infinity when the fields are valid but their instant does not fit in 64 bits.
  if (!JexDateTimeSetWallFromFields(Mutable(dt))) return JEX_TIME_INFINITE;
  return dt->wall;
}

bool JexDateTimeSetTime(JexDateTime* dt, JexTime instant) {
  JexTime offset = ZoneOffsetAtTime(dt, instant);
  if (offset == JEX_TIME_INFINITE || instant == JEX_TIME_INFINITE) return false;
  // A bitwise copy is enough here, since nothing between this line and the restore touches the
  // zone handle.
  JexDateTime saved = *dt;
  dt->wall = instant;
  dt->utcOffset = offset;
  if (!JexDateTimeSetFieldsFromWall(dt)) {
    *dt = saved;
    return false;
  }
  return true;
}

const JexTimezone* JexDateTimeGetTimezone(const JexDateTime* dt) {
  return dt->floating ? nullptr : &dt->timezone;
}

bool JexDateTimeSetTimezone(JexDateTime* dt, const JexTimezone* zone) {
  if (zone == nullptr && dt->floating) return true;
  // Setting the zone that is already there changes nothing, so the cached offset survives,
  // including the one kept for a reading that the zone skips.
  if (zone != nullptr && !dt->floating && JexTimezoneIsSame(zone, &dt->timezone)) return true;
  JexTimezone oldZone;
  JexTimezoneConstructCopy(&oldZone, &dt->timezone);
  bool oldFloating = dt->floating;
  JexTimezoneAssign(&dt->timezone, zone != nullptr ? zone : JexTimezoneGetUtc());
  dt->floating = zone == nullptr;
  // The reading stays and the instant moves: 09:00 UTC put into a zone at -5 hours stays 09:00 and
  // now means 14:00 UTC. Forgetting both cached values forces that new calculation.
  dt->wall = JEX_TIME_INFINITE;
  dt->utcOffset = JEX_TIME_INFINITE;
  bool ok = JexDateTimeSetWallFromFields(dt);
  if (!ok) {
    JexTimezoneAssign(&dt->timezone, &oldZone);
    dt->floating = oldFloating;
  }
  JexTimezoneDestruct(&oldZone);
  return ok;
}

bool JexDateTimeIsFloating(const JexDateTime* dt) { return dt->floating; }

bool JexDateTimeIsUtc(const JexDateTime* dt) {
  return JexTimezoneIsSame(&dt->timezone, JexTimezoneGetUtc());
}

JexTime JexDateTimeGetUtcOffset(const JexDateTime* dt) {
  // A floating time has no offset of its own; the raw getter below would report the one of the UTC
  // zone stored in its place.
  if (dt->floating) return JEX_TIME_INFINITE;
  return JexDateTimeGetRawUtcOffset(dt);
}

JexTime JexDateTimeGetRawUtcOffset(const JexDateTime* dt) {
  if (!JexDateTimeSetWallFromFields(Mutable(dt))) return JEX_TIME_INFINITE;
  return dt->utcOffset;
}

int32_t JexDateTimeGetDayOfYear(const JexDateTime* dt) {
  // This reads the stored month without normalising, and JexDateTimeSetField can leave any number
  // in it, which would index outside the table.
  if (dt->month < 1 || dt->month > 12) return -1;
  return kDaysBefore[JexCalendarIsLeapYear(dt->year) ? 1 : 0][dt->month - 1] + dt->day;
}

int64_t JexDateTimeGetDaysSinceEpoch(const JexDateTime* dt) {
  if (dt->month < 1 || dt->month > 12) return INT64_MIN;
  return DaysSinceEpoch(dt->year, dt->month, dt->day);
}

int32_t JexDateTimeGetWeekOfYear(const JexDateTime* dt) {
  if (dt->month < 1 || dt->month > 12) return -1;
  int64_t d = DayOfWeekOf(dt), w = dt->weekStart, k = dt->minimalDaysInFirstWeek;
  // y is the zero-based day of the year and p the place of 1 January within its week; the count
  // then works as in WeekOfMonth.
  int64_t y = JexDateTimeGetDayOfYear(dt) - 1;
  int64_t p = FloorMod(d - w - y, 7);
  int64_t result = FloorDiv(y + p, 7) + (7 - p >= k ? 1 : 0);
  if (result == 0) {
    // Week 0 means the day still belongs to the last week of the year before, so the count is
    // repeated from that year's 1 January. For 1 January 2021, y2 = 366 and p2 = 2, which gives
    // 368 / 7 = 52 plus 1, week 53.
    int64_t y2 = y + YearLength((int64_t)dt->year - 1);
    int64_t p2 = FloorMod(d - w - y2, 7);
    result = FloorDiv(y2 + p2, 7) + (7 - p2 >= k ? 1 : 0);
  } else if (y >= 358) {
    int64_t q = FloorMod(d - w + 7, 7);
    int64_t length = YearLength(dt->year);
    if (y - q + 7 > length && length - y + q < k) result = 1;
  }
  return (int32_t)result;
}

int32_t JexDateTimeGetField(const JexDateTime* dt, JexDateTimeField field) {
  if (field < 0 || field > 10) return -1;
  // Normalising comes first, so a minute set to 75 reads as 15 with the hour one higher.
  if (!JexDateTimeSetWallFromFields(Mutable(dt))) return -1;
  switch (field) {
    case JEX_DATETIMEFIELD_Nanosecond:
      return dt->nanosecond;
    case JEX_DATETIMEFIELD_Second:
      return dt->second;
    case JEX_DATETIMEFIELD_Minute:
      return dt->minute;
    case JEX_DATETIMEFIELD_Hour:
      return dt->hour;
    case JEX_DATETIMEFIELD_DayOfWeek:
      return DayOfWeekOf(dt);
    case JEX_DATETIMEFIELD_DayOfMonth:
      return dt->day;
    case JEX_DATETIMEFIELD_Month:
      return dt->month;
    case JEX_DATETIMEFIELD_Year:
      return dt->year;
    case JEX_DATETIMEFIELD_WeekOfMonth:
      return WeekOfMonth(dt);
    case JEX_DATETIMEFIELD_WeekOfYear:
      return JexDateTimeGetWeekOfYear(dt);
    default:
      // The range check above leaves only the day of the year for this branch.
      return JexDateTimeGetDayOfYear(dt);
  }
}

bool JexDateTimeSetField(JexDateTime* dt, JexDateTimeField field, int32_t value) {
  int32_t* target;
  switch (field) {
    case JEX_DATETIMEFIELD_Nanosecond:
      target = &dt->nanosecond;
      break;
    case JEX_DATETIMEFIELD_Second:
      target = &dt->second;
      break;
    case JEX_DATETIMEFIELD_Minute:
      target = &dt->minute;
      break;
    case JEX_DATETIMEFIELD_Hour:
      target = &dt->hour;
      break;
    case JEX_DATETIMEFIELD_DayOfMonth:
      target = &dt->day;
      break;
    case JEX_DATETIMEFIELD_Month:
      target = &dt->month;
      break;
    case JEX_DATETIMEFIELD_Year:
      target = &dt->year;
      break;
    // Day of week, the week numbers and day of year are derived from the date and cannot be set.
    default:
      return false;
  }
  *target = value;
  // Carrying is put off until the value is next needed, so fields can be set one after another.
  // From 31 January 2023, setting month 2 and then day 28 gives 28 February; carrying at once
  // would have turned the first step into 3 March.
  dt->fieldsNormalized = false;
  dt->utcOffset = JEX_TIME_INFINITE;
  return true;
}

bool JexDateTimeAdd(JexDateTime* dt, JexDateTimeField field, int32_t amount) {
  if (amount == 0) return true;
  // Brings the fields and offset up to date first, so the amount is added to a normalised reading.
  if (field < 0 || field > 10 || !JexDateTimeSetWallFromFields(dt)) return false;
  int32_t* target = nullptr;
  int64_t add = amount;
  // Units up to the hour measure elapsed time and keep the old offset, so the result lies exactly
  // that far away. Days and longer units keep the clock reading. Across a one-hour forward change,
  // 24 hours after 09:00 is 10:00, while one day after it is 09:00.
  bool keepOffset = false;
  switch (field) {
    case JEX_DATETIMEFIELD_Nanosecond:
      target = &dt->nanosecond;
      keepOffset = true;
      break;
    case JEX_DATETIMEFIELD_Second:
      target = &dt->second;
      keepOffset = true;
      break;
    case JEX_DATETIMEFIELD_Minute:
      target = &dt->minute;
      keepOffset = true;
      break;
    case JEX_DATETIMEFIELD_Hour:
      target = &dt->hour;
      keepOffset = true;
      break;
    case JEX_DATETIMEFIELD_Month:
      target = &dt->month;
      break;
    case JEX_DATETIMEFIELD_Year:
      target = &dt->year;
      break;
    case JEX_DATETIMEFIELD_WeekOfMonth:
    case JEX_DATETIMEFIELD_WeekOfYear:
      target = &dt->day;
      // Done in 64 bits, so seven times the amount cannot overflow before the range check.
      add *= 7;
      break;
    default:
      // Day of week, day of month and day of year all move the date by whole days.
      target = &dt->day;
      break;
  }
  // Fields hold 32 bits; a sum beyond them is refused rather than wrapped.
  int64_t sum = (int64_t)*target + add;
  // Checked before the field is written, so a refused sum leaves the reading alone.
  if (sum < INT32_MIN || sum > INT32_MAX) return false;
  *target = (int32_t)sum;
  // A new date can have another offset, so it is looked up again for the moved reading.
  if (!keepOffset) dt->utcOffset = JEX_TIME_INFINITE;
  dt->fieldsNormalized = false;
  return JexDateTimeSetWallFromFields(dt);
}

int32_t JexDateTimeGetMinimum(const JexDateTime*, JexDateTimeField field) {
  // Indexed by the field's number, so this table, the one for the maximum and the field
  // enumeration must keep the same order. The values do not depend on the date.
  static const int32_t kMinimum[11] = {0, 0, 0, 0, 0, 1, 1, 1677, 0, 1, 1};
  return field < 0 || field > 10 ? -1 : kMinimum[field];
}

int32_t JexDateTimeGetGreatestMinimum(const JexDateTime* dt, JexDateTimeField field) {
  return JexDateTimeGetMinimum(dt, field);
}

int32_t JexDateTimeGetMaximum(const JexDateTime*, JexDateTimeField field) {
  static const int32_t kMaximum[11] = {999999999, 59, 59, 23, 6, 31, 12, 2262, 6, 53, 366};
  return field < 0 || field > 10 ? -1 : kMaximum[field];
}

int32_t JexDateTimeGetActualMaximum(const JexDateTime* dt, JexDateTimeField field) {
  if (field < 0 || field > 10) return -1;
  // Failure to normalise gives 0, while a field out of range or a week field gives -1.
  if (!JexDateTimeSetWallFromFields(Mutable(dt))) return 0;
  switch (field) {
    case JEX_DATETIMEFIELD_DayOfMonth:
      return JexCalendarDaysInMonth(dt->month, dt->year);
    case JEX_DATETIMEFIELD_WeekOfMonth:
    case JEX_DATETIMEFIELD_WeekOfYear:
      return -1;
    case JEX_DATETIMEFIELD_DayOfYear:
      return YearLength(dt->year);
    default:
      return JexDateTimeGetMaximum(dt, field);
  }
}

bool JexDateTimeEqual(const JexDateTime* a, const JexDateTime* b) {
  JexTime x = JexDateTimeGetTime(a), y = JexDateTimeGetTime(b);
  // Compares instants, so 12:00 UTC equals 08:00 at -4 hours. If either instant does not fit in 64
  // bits, both sides are compared by their fields in UTC. When that fails too, Equal and Less both
  // return false.
  if (x != JEX_TIME_INFINITE && y != JEX_TIME_INFINITE) return x == y;
  bool ok;
  int c = CompareFieldsInUtc(a, b, &ok);
  return ok && c == 0;
}

bool JexDateTimeLess(const JexDateTime* a, const JexDateTime* b) {
  JexTime x = JexDateTimeGetTime(a), y = JexDateTimeGetTime(b);
  if (x != JEX_TIME_INFINITE && y != JEX_TIME_INFINITE) return x < y;
  bool ok;
  int c = CompareFieldsInUtc(a, b, &ok);
  return ok && c < 0;
}

JexDayOfWeek JexDateTimeGetWeekStart(const JexDateTime* dt) { return dt->weekStart; }

bool JexDateTimeSetWeekStart(JexDateTime* dt, JexDayOfWeek weekStart) {
  if (weekStart < 0 || weekStart > 6) return false;
  dt->weekStart = weekStart;
  return true;
}

int32_t JexDateTimeGetMinimalDaysInFirstWeek(const JexDateTime* dt) {
  return dt->minimalDaysInFirstWeek;
}

bool JexDateTimeSetMinimalDaysInFirstWeek(JexDateTime* dt, int32_t days) {
  if (days < 1 || days > 7) return false;
  dt->minimalDaysInFirstWeek = days;
  return true;
}

// Brings fields, offset and instant into agreement; the getters, field arithmetic and comparison
// depend on it. True promises normalised fields and a known offset, but wall can still be infinite
// for far-off years.
bool JexDateTimeSetWallFromFields(JexDateTime* dt) {
  if (dt->fieldsNormalized && dt->wall != JEX_TIME_INFINITE && dt->utcOffset != JEX_TIME_INFINITE)
    return true;
  if (!Normalize(dt)) return false;
  // An offset that is already known is kept. This is how adding hours carries the old offset into
  // the new reading.
  if (dt->utcOffset == JEX_TIME_INFINITE) {
    dt->utcOffset = JexTimezoneGetOffsetAtFields(&dt->timezone, dt->year, dt->month, dt->day,
                                                 dt->hour, dt->minute, dt->second, dt->nanosecond);
    if (dt->utcOffset == JEX_TIME_INFINITE) return false;
  }
  int64_t s = SecondsSinceEpoch(dt->year, dt->month, dt->day, dt->hour, dt->minute, dt->second);
  // Local time is UTC plus offset, so the offset is taken away to reach the instant.
  int64_t x = (int64_t)dt->nanosecond - dt->utcOffset;
  int64_t product, wall;
  if (s < -kWrapSeconds || s > kWrapSeconds ||
      __builtin_mul_overflow(s, JEX_TIME_NANOSECONDS_PER_SECOND, &product) ||
      __builtin_add_overflow(product, x, &wall) || wall == JEX_TIME_INFINITE) {
    JEX_LOG_INFO(
        JexCalendarGetLogCategory(),
        "Can't set wall time for time %d-%02d-%02d %02d:%02d:%02d.%09d with offset %lld: would wrap",
        dt->year, dt->month, dt->day, dt->hour, dt->minute, dt->second, dt->nanosecond,
        (long long)dt->utcOffset);
    // Still a success, as fields and offset are usable and comparison can fall back on them. Since
    // wall stays infinite, later calls pass the early return and come through here again.
    dt->wall = JEX_TIME_INFINITE;
    return true;
  }
  dt->wall = wall;
  // The offset in force at the resulting instant can differ from the one used to reach it. With a
  // change from -5 to -4 hours at 02:00, the reading 02:30 gives 07:30 UTC, where -4 applies, so
  // the fields are rebuilt as 03:30. The instant itself stays.
  JexTime o = ZoneOffsetAtTime(dt, wall);
  if (o == JEX_TIME_INFINITE) return false;
  if (o != dt->utcOffset) {
    dt->utcOffset = o;
    if (!JexDateTimeSetFieldsFromWall(dt)) return false;
  }
  return true;
}

// The reverse direction: rebuilds the seven fields from wall and utcOffset, which must both be
// known and match the zone. Nothing is written when their sum overflows.
bool JexDateTimeSetFieldsFromWall(JexDateTime* dt) {
  int64_t t;
  if (dt->wall == JEX_TIME_INFINITE || dt->utcOffset == JEX_TIME_INFINITE ||
      __builtin_add_overflow(dt->wall, dt->utcOffset, &t) || t == INT64_MAX || t == INT64_MIN) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(),
                  "Can't set fields for wall time %lld with offset %lld: would wrap",
                  (long long)dt->wall, (long long)dt->utcOffset);
    return false;
  }
  // Floor division keeps times before 1970 right: t = -1 gives nanosecond 999999999, second 59,
  // minute 59, hour 23 and day -1, which is 31 December 1969.
  dt->nanosecond = (int32_t)FloorMod(t, JEX_TIME_NANOSECONDS_PER_SECOND);
  int64_t s = FloorDiv(t, JEX_TIME_NANOSECONDS_PER_SECOND);
  dt->second = (int32_t)FloorMod(s, 60);
  s = FloorDiv(s, 60);
  dt->minute = (int32_t)FloorMod(s, 60);
  s = FloorDiv(s, 60);
  dt->hour = (int32_t)FloorMod(s, 24);
  FieldsFromDays(dt, FloorDiv(s, 24));
  dt->fieldsNormalized = true;
  return true;
}

// Containers.

JexVector<JexDateTime>* JexVectorDateTimeConstructDefault(JexVector<JexDateTime>* v,
                                                          JexAllocator* allocator) {
  return DateTimeVector::ConstructDefault(v, allocator);
}
JexVector<JexDateTime>* JexVectorDateTimeConstructCopy(JexVector<JexDateTime>* v,
                                                       const JexVector<JexDateTime>* other) {
  return DateTimeVector::ConstructCopy(v, other);
}
JexVector<JexDateTime>* JexVectorDateTimeAssign(JexVector<JexDateTime>* v,
                                                const JexVector<JexDateTime>* other) {
  return DateTimeVector::Assign(v, other);
}
void JexVectorDateTimeDestruct(JexVector<JexDateTime>* v) { DateTimeVector::Destruct(v); }
void JexVectorDateTimeClear(JexVector<JexDateTime>* v) { DateTimeVector::Clear(v); }
bool JexVectorDateTimeReserve(JexVector<JexDateTime>* v, JexSizeT n) {
  return DateTimeVector::Reserve(v, n);
}
bool JexVectorDateTimePushBack(JexVector<JexDateTime>* v, const JexDateTime* value) {
  return DateTimeVector::PushBack(v, value);
}

JexSet<JexDateTime>* JexSetDateTimeConstruct(JexSet<JexDateTime>* s, JexAllocator* allocator) {
  return DateTimeSet::Construct(s, allocator);
}
JexSet<JexDateTime>* JexSetDateTimeConstructCopy(JexSet<JexDateTime>* s,
                                                 const JexSet<JexDateTime>* other) {
  return DateTimeSet::ConstructCopy(s, other);
}
JexSet<JexDateTime>* JexSetDateTimeAssign(JexSet<JexDateTime>* s,
                                          const JexSet<JexDateTime>* other) {
  if (s == other) return s;
  JexSet<JexDateTime> copy;
  // The copy is made before s is touched, so a failed copy leaves s unchanged. After the swap,
  // copy holds the old nodes and its destruction frees them.
  if (DateTimeSet::ConstructCopy(&copy, other) == nullptr) return nullptr;
  copy.allocator = s->allocator;
  if (!JexSetDateTimeSwap(s, &copy)) {
    DateTimeSet::Destruct(&copy);
    return nullptr;
  }
  DateTimeSet::Destruct(&copy);
  return s;
}
bool JexSetDateTimeSwap(JexSet<JexDateTime>* a, JexSet<JexDateTime>* b) {
  // The root's parent and slot point into the tree record; relink them.
  JexSetNode<JexDateTime>* rootA = a->head.left;
  JexSetNode<JexDateTime>* rootB = b->head.left;
  JexSizeT countA = a->count;
  JexAllocator* allocatorA = a->allocator;
  a->head.left = rootB;
  a->count = b->count;
  a->allocator = b->allocator;
  b->head.left = rootA;
  b->count = countA;
  b->allocator = allocatorA;
  // An empty tree has no root to relink.
  if (a->head.left != nullptr) {
    a->head.left->parent = &a->head;
    a->head.left->slot = &a->head.left;
  }
  if (b->head.left != nullptr) {
    b->head.left->parent = &b->head;
    b->head.left->slot = &b->head.left;
  }
  return true;
}
void JexSetDateTimeDestruct(JexSet<JexDateTime>* s) { DateTimeSet::Destruct(s); }
void JexSetDateTimeClear(JexSet<JexDateTime>* s) { DateTimeSet::Clear(s); }
JexSizeT JexSetDateTimeGetSize(const JexSet<JexDateTime>* s) { return s->count; }
bool JexSetDateTimeIsEmpty(const JexSet<JexDateTime>* s) { return s->count == 0; }
JexSetNode<JexDateTime>* JexSetDateTimeBegin(JexSet<JexDateTime>* s) {
  return DateTimeSet::Begin(s);
}
JexSetNode<JexDateTime>* JexSetDateTimeEnd(JexSet<JexDateTime>* s) { return DateTimeSet::End(s); }
JexSetNode<JexDateTime>* JexSetDateTimeNext(JexSetNode<JexDateTime>* node) {
  return DateTimeSet::Next(node);
}
JexSetNode<JexDateTime>* JexSetDateTimePrevious(JexSet<JexDateTime>* s,
                                                JexSetNode<JexDateTime>* node) {
  // The head record stands for the end position. Stepping back from it gives the rightmost,
  // largest node, or the head again when the set is empty.
  if (node == &s->head) {
    JexSetNode<JexDateTime>* n = s->head.left;
    if (n == nullptr) return &s->head;
    while (n->right != nullptr) n = n->right;
    return n;
  }
  // With a left subtree, the predecessor is the largest node in it.
  if (node->left != nullptr) {
    JexSetNode<JexDateTime>* n = node->left;
    while (n->right != nullptr) n = n->right;
    return n;
  }
  // Otherwise climb for as long as the node is a left child; the first parent reached from its
  // right side is the predecessor. Arriving at the head means the node was the smallest, and the
  // head is returned. The loop has to stop there, because the root also hangs in a left slot.
  JexSetNode<JexDateTime>* n = node;
  while (n->parent != &s->head && n->slot == &n->parent->left) n = n->parent;
  return n->parent == &s->head && n->slot == &s->head.left ? &s->head : n->parent;
}
JexSetInsertResult<JexDateTime>* JexSetDateTimeInsert(JexSetInsertResult<JexDateTime>* result,
                                                      JexSet<JexDateTime>* s,
                                                      const JexDateTime* value) {
  // A set stores keys only, so there is no mapped value to pass along.
  return DateTimeSet::InsertImpl(result, s, value, (const void*)nullptr);
}
JexSetNode<JexDateTime>* JexSetDateTimeFind(JexSet<JexDateTime>* s, const JexDateTime* value) {
  return DateTimeSet::Find(s, value);
}
bool JexSetDateTimeContains(JexSet<JexDateTime>* s, const JexDateTime* value) {
  return DateTimeSet::Find(s, value) != &s->head;
}
JexSetNode<JexDateTime>* JexSetDateTimeLowerBound(JexSet<JexDateTime>* s,
                                                  const JexDateTime* value) {
  // The candidate starts as the head, which is returned when every key is less than value. A key
  // that is not less is remembered and the search goes on to its left for an earlier one.
  JexSetNode<JexDateTime>* candidate = &s->head;
  for (JexSetNode<JexDateTime>* n = s->head.left; n != nullptr;) {
    if (JexDateTimeLess(&n->key, value)) {
      n = n->right;
    } else {
      candidate = n;
      n = n->left;
    }
  }
  return candidate;
}
JexSetNode<JexDateTime>* JexSetDateTimeUpperBound(JexSet<JexDateTime>* s,
                                                  const JexDateTime* value) {
  JexSetNode<JexDateTime>* candidate = &s->head;
  for (JexSetNode<JexDateTime>* n = s->head.left; n != nullptr;) {
    // Only keys strictly greater than value qualify, so an equal key sends the search to the
    // right. Together with the lower bound this encloses the entry equal to value, if there is
    // one.
    if (JexDateTimeLess(value, &n->key)) {
      candidate = n;
      n = n->left;
    } else {
      n = n->right;
    }
  }
  return candidate;
}
JexSizeT JexSetDateTimeErase(JexSet<JexDateTime>* s, const JexDateTime* value) {
  return DateTimeSet::Erase(s, value);
}
JexSetNode<JexDateTime>* JexSetDateTimeEraseNode(JexSet<JexDateTime>* s,
                                                 JexSetNode<JexDateTime>* node) {
  return DateTimeSet::EraseNode(s, node);
}
// Each erase supplies the node to go on with, since the erased one can no longer be stepped from.
// last itself is kept, and it must be reachable from first by going forward, or the loop would not
// meet it.
JexSetNode<JexDateTime>* JexSetDateTimeEraseRange(JexSet<JexDateTime>* s,
                                                  JexSetNode<JexDateTime>* first,
                                                  JexSetNode<JexDateTime>* last) {
  while (first != last) first = DateTimeSet::EraseNode(s, first);
  return last;
}
