// Calendar durations: text, setters with carries, intervals, and adding a
// duration to a date-time's wall-clock fields.
#include "jex/calendar/jexduration.h"

#include <string.h>

namespace {

// A day is always 24 hours here; the clock changes of a zone play no part in turning a length into
// days.
constexpr int64_t kNsPerDay = 86400 * JEX_TIME_NANOSECONDS_PER_SECOND;

bool CheckValue(int32_t value, const char* what) {
  if (value >= 0) return true;
  JEX_LOG_ERROR(JexCalendarGetLogCategory(), "%s value %d out of range", what, value);
  return false;
}

// Keeps weeks apart from the other four parts: one duration holds one kind or the other. A value
// of 0 passes whatever else is set, so weeks can be cleared at any time.
bool JexDurationCheckWeeksOkay(const JexDuration* d, int32_t value) {
  if (value == 0 || (d->days == 0 && d->hours == 0 && d->minutes == 0 && d->seconds == 0))
    return true;
  JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Weeks and non-weeks are incompatible");
  return false;
}

// Mirror of the check above: with 2 weeks stored, setting 3 days is refused, while setting 0 days
// passes.
bool JexDurationCheckNonWeeksOkay(const JexDuration* d, int32_t value) {
  if (value == 0 || d->weeks == 0) return true;
  JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Weeks and non-weeks are incompatible");
  return false;
}

// Carries seconds into minutes and minutes into hours, in 64 bits; false
// when the hours would leave 32 bits.
bool Carry(JexDuration* d, int64_t hours, int64_t minutes, int64_t seconds) {
  // Works from the arguments, not from d, so a setter can pass its new value beside the old ones.
  // With 1 h 59 min and 90 s, m is 60 and h is 2, giving 2 h 0 min 30 s.
  int64_t m = minutes + seconds / 60;
  int64_t h = hours + m / 60;
  // Hours are the top of the carry and never spill into days, so 25 hours stay 25. They are also
  // the only part that can grow too large, the other two being remainders below 60. The test comes
  // before the first store, so a refusal leaves d as it was.
  if (h > INT32_MAX) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Hour value %lld out of range", (long long)h);
    return false;
  }
  d->seconds = (int32_t)(seconds % 60);
  d->minutes = (int32_t)(m % 60);
  d->hours = (int32_t)h;
  return true;
}

}  // namespace

JexDuration* JexDurationConstructDefault(JexDuration* d) {
  *d = JexDuration{};
  return d;
}

// Stores the parts as given, without the range check or carry of the setters: 90 seconds stay 90
// seconds.
JexDuration* JexDurationConstruct(JexDuration* d, int32_t days, int32_t hours, int32_t minutes,
                                  int32_t seconds) {
  *d = JexDuration{0, days, hours, minutes, seconds};
  return d;
}

JexDuration* JexDurationConstructTime(JexDuration* d, int32_t hours, int32_t minutes,
                                      int32_t seconds) {
  *d = JexDuration{0, 0, hours, minutes, seconds};
  return d;
}

JexDuration* JexDurationConstructWeeks(JexDuration* d, int32_t weeks) {
  *d = JexDuration{weeks, 0, 0, 0, 0};
  return d;
}

// On failure returns null with d left as the zero duration.
JexDuration* JexDurationConstructBetween(JexDuration* d, const JexDateTime* start,
                                         const JexDateTime* end) {
  *d = JexDuration{};
  return JexDurationSetBetween(d, start, end) ? d : nullptr;
}

JexDuration* JexDurationConstructFromString(JexDuration* d, const JexString* text) {
  *d = JexDuration{};
  return JexDurationSetString(d, text) ? d : nullptr;
}

JexDuration* JexDurationConstructCStr(JexDuration* d, const char* text) {
  *d = JexDuration{};
  return JexDurationSetCStr(d, text) ? d : nullptr;
}

JexDuration* JexDurationConstructCopy(JexDuration* d, const JexDuration* other) {
  *d = *other;
  return d;
}

JexDuration* JexDurationAssign(JexDuration* d, const JexDuration* other) {
  *d = *other;
  return d;
}

// The parts are plain integers, so there is nothing to release.
void JexDurationDestruct(JexDuration*) {}

void JexDurationClear(JexDuration* d) { *d = JexDuration{}; }

int32_t JexDurationGetWeeks(const JexDuration* d) { return d->weeks; }
int32_t JexDurationGetDays(const JexDuration* d) { return d->days; }
int32_t JexDurationGetHours(const JexDuration* d) { return d->hours; }
int32_t JexDurationGetMinutes(const JexDuration* d) { return d->minutes; }
int32_t JexDurationGetSeconds(const JexDuration* d) { return d->seconds; }

bool JexDurationSetWeeks(JexDuration* d, int32_t value) {
  if (!CheckValue(value, "Week") || !JexDurationCheckWeeksOkay(d, value)) return false;
  // No carry is needed: a nonzero week count is accepted only when the other parts are all zero.
  d->weeks = value;
  return true;
}

bool JexDurationSetDays(JexDuration* d, int32_t value) {
  if (!CheckValue(value, "Day") || !JexDurationCheckNonWeeksOkay(d, value)) return false;
  JexDuration next = *d;
  // Setting the days also carries the time parts already stored: 90 seconds read from text become
  // 1 min 30 s. The work is done on a copy, so d stays whole if the carry fails.
  if (!Carry(&next, d->hours, d->minutes, d->seconds)) return false;
  next.days = value;
  *d = next;
  return true;
}

bool JexDurationSetHours(JexDuration* d, int32_t value) {
  if (!CheckValue(value, "Hour") || !JexDurationCheckNonWeeksOkay(d, value)) return false;
  JexDuration next = *d;
  if (!Carry(&next, value, d->minutes, d->seconds)) return false;
  *d = next;
  return true;
}

bool JexDurationSetMinutes(JexDuration* d, int32_t value) {
  if (!CheckValue(value, "Minute") || !JexDurationCheckNonWeeksOkay(d, value)) return false;
  JexDuration next = *d;
  if (!Carry(&next, d->hours, value, d->seconds)) return false;
  *d = next;
  return true;
}

// Replaces the seconds but adds their carry to the minutes already there. From zero, setting 90
// gives 1 min 30 s, and setting 90 again gives 2 min 30 s.
bool JexDurationSetSeconds(JexDuration* d, int32_t value) {
  if (!CheckValue(value, "Second") || !JexDurationCheckNonWeeksOkay(d, value)) return false;
  JexDuration next = *d;
  if (!Carry(&next, d->hours, d->minutes, value)) return false;
  *d = next;
  return true;
}

JexTime JexDurationGetInterval(const JexDuration* d) {
  // Every part is at most 2^31 - 1, so the sum of seconds stays far below
  // 2^63; only the last multiplication can leave the range, and it is
  // clipped to the largest finite length.
  int64_t seconds = ((((int64_t)d->weeks * 7 + d->days) * 24 + d->hours) * 60 + d->minutes) * 60 +
                    d->seconds;
  int64_t ns;
  // A product equal to JEX_TIME_INFINITE is clipped too, since callers would read that value as an
  // unknown time. 64-bit nanoseconds hold 106751 whole days; 106752 already overflow.
  if (__builtin_mul_overflow(seconds, JEX_TIME_NANOSECONDS_PER_SECOND, &ns) ||
      ns == JEX_TIME_INFINITE) {
    return seconds < 0 ? INT64_MIN : JEX_TIME_INFINITE - 1;
  }
  return ns;
}

// Splits a length into days and time, never weeks: 14 days come out as 14 days, not 2 weeks.
// Fractions of a second are dropped, so 90061.5 s becomes 1 day 1 h 1 min 1 s.
bool JexDurationSetInterval(JexDuration* d, JexTime length) {
  if (length < 0) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Negative-length interval %lld", (long long)length);
    return false;
  }
  int64_t days = length / kNsPerDay;
  int64_t r = (length % kNsPerDay) / JEX_TIME_NANOSECONDS_PER_SECOND;
  d->weeks = 0;
  // The cast cannot lose anything, because a 64-bit count of nanoseconds spans fewer than 106752
  // days.
  d->days = (int32_t)days;
  d->hours = (int32_t)(r / 3600);
  d->minutes = (int32_t)((r / 60) % 60);
  d->seconds = (int32_t)(r % 60);
  return true;
}

// Measures elapsed time between two instants, not a wall-clock difference. From noon to the next
// noon across a one-hour forward change is 23 hours, and adding those back with
// JexDurationAddToDateTime gives 11:00. An end before start yields a negative length, which
// JexDurationSetInterval refuses.
bool JexDurationSetBetween(JexDuration* d, const JexDateTime* start, const JexDateTime* end) {
  JexTime a = JexDateTimeGetTime(start), b = JexDateTimeGetTime(end);
  // JEX_TIME_INFINITE marks an instant that cannot be had; subtracting it would give a meaningless
  // length.
  if (a == JEX_TIME_INFINITE || b == JEX_TIME_INFINITE) return false;
  int64_t length;
  if (__builtin_sub_overflow(b, a, &length)) return false;
  return JexDurationSetInterval(d, length);
}

bool JexDurationAddToDateTime(const JexDuration* d, const JexDateTime* start, JexDateTime* result) {
  if (JexDateTimeAssign(result, start) == nullptr) return false;
  // Nothing to add, so result stays an exact copy, its instant included, and is spared the change
  // of zone below, which works the instant out anew from the fields.
  if (d->weeks == 0 && d->days == 0 && d->hours == 0 && d->minutes == 0 && d->seconds == 0)
    return true;
  // Made floating, the date-time moves by its wall clock alone: 09:00 plus one day is 09:00 the
  // next day, even if the zone's offset changes in between. A failure from here on leaves result
  // changed, possibly still floating.
  if (!JexDateTimeSetTimezone(result, nullptr)) return false;
  if (!JexDateTimeAdd(result, JEX_DATETIMEFIELD_WeekOfYear, d->weeks) ||
      !JexDateTimeAdd(result, JEX_DATETIMEFIELD_DayOfMonth, d->days) ||
      !JexDateTimeAdd(result, JEX_DATETIMEFIELD_Hour, d->hours) ||
      !JexDateTimeAdd(result, JEX_DATETIMEFIELD_Minute, d->minutes) ||
      !JexDateTimeAdd(result, JEX_DATETIMEFIELD_Second, d->seconds)) {
    return false;
  }
  // Puts the zone back while keeping the new fields, so the instant follows from the offset that
  // applies there. For a floating start the zone is null and result stays floating.
  return JexDateTimeSetTimezone(result, JexDateTimeGetTimezone(start));
}

bool JexDurationGetString(const JexDuration* d, JexString* out) {
  // Large enough for any values: five parts of at most 11 characters and a unit letter each, plus
  // 'P' and 'T', make 62.
  char buffer[96];
  JexSizeT n = 0;
  auto put = [&](const char* format, int32_t value) {
    n += (JexSizeT)JexSnprintf(buffer + n, sizeof buffer - n, format, value);
  };
  buffer[n++] = 'P';
  if (d->weeks != 0) put("%dW", d->weeks);
  if (d->days != 0) put("%dD", d->days);
  if (d->hours != 0 || d->minutes != 0 || d->seconds != 0) {
    buffer[n++] = 'T';
    if (d->hours != 0) put("%dH", d->hours);
    if (d->minutes != 0) put("%dM", d->minutes);
    if (d->seconds != 0) put("%dS", d->seconds);
  }
  // With every part zero only 'P' has been written so far; this makes it "PT0S".
  if (d->weeks == 0 && d->days == 0 && d->hours == 0 && d->minutes == 0 && d->seconds == 0) {
    memcpy(buffer + n, "T0S", 3);
    n += 3;
  }
  return JexStringAssignCStrLen(out, buffer, n) != nullptr;
}

bool JexDurationSetString(JexDuration* d, const JexString* text) {
  if (text == nullptr) return JexDurationSetString_(d, "", 0);
  return JexDurationSetString_(d, text->text, text->length);
}

bool JexDurationSetCStr(JexDuration* d, const char* text) {
  // Null text is handled as empty text, which is logged and refused.
  if (text == nullptr) return JexDurationSetString_(d, "", 0);
  return JexDurationSetString_(d, text, strlen(text));
}

bool JexDurationSetString_(JexDuration* d, const char* text, JexSizeT n) {
  JexLogCategory category = JexCalendarGetLogCategory();
  // The messages quote the whole text; bound what a log line carries.
  int shown = n > 200 ? 200 : (int)n;
  if (n == 0) {
    JEX_LOG_ERROR(category, "Bad duration string %.*s: missing 'P'", shown, text);
    return false;
  }
  JexSizeT i = 0;
  if (text[0] == '-') {
    JEX_LOG_ERROR(category, "Bad duration string %.*s: negative durations not supported", shown,
                  text);
    return false;
  }
  if (text[0] == '+') ++i;
  if (i >= n || text[i] != 'P') {
    JEX_LOG_ERROR(category, "Bad duration string %.*s: missing 'P'", shown, text);
    return false;
  }
  ++i;
  int64_t v = 0;
  // weeksSeen and nonWeeks record that a unit appeared, not that its value was nonzero, so "P0W1D"
  // is refused as mixed.
  bool digits = false, time = false, weeksSeen = false, nonWeeks = false;
  // Parts gather here and reach d only once the whole text is accepted; a refused text leaves d
  // unchanged.
  JexDuration result{};
  for (; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      // Tested after each digit, so v stays small however long the run of digits is.
      if (v > JEX_DURATION_MAX_PART) {
        JEX_LOG_ERROR(category, "Bad duration string %.*s: value out of range", shown, text);
        return false;
      }
      digits = true;
      continue;
    }
    switch (c) {
      case 'W':
        if (time) {
          JEX_LOG_ERROR(category, "Bad duration string %.*s: 'W' after 'T'", shown, text);
          return false;
        }
        if (nonWeeks) {
          JEX_LOG_ERROR(category, "Bad duration string %.*s:mixed 'W' and non-'W'", shown, text);
          return false;
        }
        if (!digits) {
          JEX_LOG_ERROR(category, "Bad duration string %.*s: 'W' not after value", shown, text);
          return false;
        }
        result.weeks = (int32_t)v;
        weeksSeen = true;
        break;
      case 'D':
        if (time) {
          JEX_LOG_ERROR(category, "Bad duration string %.*s: 'D' after 'T'", shown, text);
          return false;
        }
        if (weeksSeen) {
          JEX_LOG_ERROR(category, "Bad duration string %.*s: mixed 'W' and non-'W'", shown, text);
          return false;
        }
        if (!digits) {
          JEX_LOG_ERROR(category, "Bad duration string %.*s: 'D' not after value", shown, text);
          return false;
        }
        result.days = (int32_t)v;
        nonWeeks = true;
        break;
      // 'M' means minutes only and needs a 'T' before it, so "P1M" is refused.
      case 'H':
      case 'M':
      case 'S':
        if (!time) {
          JEX_LOG_ERROR(category, "Bad duration string %.*s: '%c' not after 'T'", shown, text, c);
          return false;
        }
        if (weeksSeen) {
          JEX_LOG_ERROR(category, "Bad duration string %.*s:mixed 'W' and non-'W'", shown, text);
          return false;
        }
        if (!digits) {
          JEX_LOG_ERROR(category, "Bad duration string %.*s: '%c' not after value", shown, text, c);
          return false;
        }
        (c == 'H' ? result.hours : c == 'M' ? result.minutes : result.seconds) = (int32_t)v;
        nonWeeks = true;
        break;
      case 'T':
        time = true;
        break;
      default:
        JEX_LOG_ERROR(category, "Bad duration string %.*s: unknown duration specifier '%c'", shown,
                      text, c);
        return false;
    }
    // Each unit needs digits of its own: in "PT1HM" the 'M' finds none and is refused.
    v = 0;
    digits = false;
  }
  *d = result;
  return true;
}
