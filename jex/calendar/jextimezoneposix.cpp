// The local zone's operating-system conversions: localtime_r for UTC to
// local, mktime for local to UTC, timegm to read a broken-down time as UTC.
#include <time.h>

#include "jex/calendar/jextimezone.h"

namespace {

bool OffsetAtUtc(int64_t utcSeconds, int64_t* offsetSeconds) {
  time_t t = (time_t)utcSeconds;
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return false;
  local.tm_isdst = 0;
  time_t asUtc = timegm(&local);
  *offsetSeconds = (int64_t)asUtc - utcSeconds;
  return true;
}

bool OffsetAtLocal(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                   int32_t second, int64_t* offsetSeconds) {
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  fields.tm_isdst = -1;
  struct tm asUtcFields = fields;
  asUtcFields.tm_isdst = 0;
  time_t local = timegm(&asUtcFields);
  time_t utc = mktime(&fields);
  if (utc == (time_t)-1 && !(fields.tm_year == 69 && fields.tm_mon == 11 && fields.tm_mday == 31 &&
                             fields.tm_hour == 23 && fields.tm_min == 59 && fields.tm_sec == 59)) {
    return false;
  }
  *offsetSeconds = (int64_t)local - (int64_t)utc;
  return true;
}

const JexLocalTimezoneSystem kSystem = {OffsetAtUtc, OffsetAtLocal};

}  // namespace

const JexLocalTimezoneSystem* JexLocalTimezoneGetSystemFunctions(void) { return &kSystem; }
