// Time-zone handles: the counted zone every calendar date-time carries, the
// fixed-offset and local kinds, and the calendar library's start-up.
//
// A zone answers two questions only: the UTC offset (local minus UTC, in
// nanoseconds) at an instant, and the UTC offset for a wall-clock reading.
// Zone objects never change after construction, so one zone may serve
// date-times on many threads; the handle counts its users atomically. The
// largest JexTime, JEX_TIME_INFINITE, means "no value" throughout the
// calendar.
#ifndef JEX_CALENDAR_JEXTIMEZONE_H
#define JEX_CALENDAR_JEXTIMEZONE_H

#include "jex/os/jexlog.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextime.h"

// The two operations of one kind of zone; zone is the zone object, whose
// first member points to its kind's record.
struct JexTimezoneOps {
  JexTime (*offsetAtTime)(const void* zone, JexTime instant);
  JexTime (*offsetAtFields)(const void* zone, int32_t year, int32_t month, int32_t day,
                            int32_t hour, int32_t minute, int32_t second, int32_t nanosecond);
};

// A shared handle of a zone object. Two handles denote the same zone when
// they point to the same object.
typedef JexSharedVoidPtr JexTimezone;

// The object of a constant-offset zone.
struct JexFixedTimezone {
  const JexTimezoneOps* zoneClass;
  JexTime offset;  // local minus UTC, ns
};

// The object of the operating system's current local zone.
struct JexLocalTimezone {
  const JexTimezoneOps* zoneClass;
};

// The process-wide UTC zone; valid between JexCalendarInitialize and the
// last JexCalendarUninitialize.
const JexTimezone* JexTimezoneGetUtc(void);

// A zone of a constant offset; null (nothing allocated) when memory runs out.
JexTimezone* JexFixedTimezoneConstruct(JexTimezone* tz, JexTime offset, JexAllocator* allocator);
// The operating system's current local zone; null when memory runs out.
JexTimezone* JexLocalTimezoneConstruct(JexTimezone* tz, JexAllocator* allocator);
// Wraps a zone object whose first member points to its class; the deleter
// frees it through allocator with size bytes after destroy (may be null)
// ran. Null, with the object freed, when the count block cannot be had.
JexTimezone* JexTimezoneConstructObject(JexTimezone* tz, void* object, JexAllocator* allocator,
                                        JexSharedPtrDeleter deleter);

JexTimezone* JexTimezoneConstructCopy(JexTimezone* tz, const JexTimezone* other);
JexTimezone* JexTimezoneAssign(JexTimezone* tz, const JexTimezone* other);
void JexTimezoneDestruct(JexTimezone* tz);
// Whether both handles point to the same zone object.
bool JexTimezoneIsSame(const JexTimezone* a, const JexTimezone* b);

// The two questions; JEX_TIME_INFINITE when the zone has no answer.
JexTime JexTimezoneGetOffsetAtTime(const JexTimezone* tz, JexTime instant);
JexTime JexTimezoneGetOffsetAtFields(const JexTimezone* tz, int32_t year, int32_t month,
                                     int32_t day, int32_t hour, int32_t minute, int32_t second,
                                     int32_t nanosecond);

// The system side of the local zone, replaceable by tests. Both work in
// whole seconds; the part of an instant below a second is carried over
// unchanged by the zone.
struct JexLocalTimezoneSystem {
  // Offset in seconds of the local zone at the UTC instant utcSeconds.
  bool (*offsetAtUtc)(int64_t utcSeconds, int64_t* offsetSeconds);
  // Offset in seconds for the local wall-clock reading (valid fields); null
  // to read the wall clock from offsetAtUtc, by the rule every zone follows:
  // a reading the zone repeats takes the offset of its first instant, one
  // it skips the offset in force before the gap, so that it moves forward
  // by the gap's length (RFC 5545).
  bool (*offsetAtLocal)(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                        int32_t second, int64_t* offsetSeconds);
};
// The operating system's conversion: localtime_r and timegm over the system
// tz database (the TZ variable applies after tzset). Wall-clock readings are
// resolved from it (offsetAtLocal is null), never by mktime, whose answer
// for a repeated reading depends on what it converted before.
const JexLocalTimezoneSystem* JexLocalTimezoneGetSystemFunctions(void);
// Installs other conversions for every local zone; null restores the
// operating system's. Not synchronised with zone use: set before use.
void JexLocalTimezoneSetSystem(const JexLocalTimezoneSystem* system);

// The calendar library's counted start-up and shut-down ("JexUtils",
// "JexOs", "JexCalendar", "JexFixedTimezone", "JexLocalTimezone",
// "JexVTimezone").
bool JexCalendarInitialize(void);
void JexCalendarUninitialize(void);
// The "JexCalendar" log category, JEX_LOGCATEGORY_INVALID while stopped.
JexLogCategory JexCalendarGetLogCategory(void);

#endif
