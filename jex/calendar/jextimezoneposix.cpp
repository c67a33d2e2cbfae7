// The local zone's operating-system conversion: localtime_r for UTC to
// local, timegm to read the broken-down local time as UTC. Local to UTC is
// left to the local zone, which reads it from these offsets.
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

const JexLocalTimezoneSystem kSystem = {
    .offsetAtUtc = OffsetAtUtc,
};

}  // namespace

const JexLocalTimezoneSystem* JexLocalTimezoneGetSystemFunctions(void) { return &kSystem; }
