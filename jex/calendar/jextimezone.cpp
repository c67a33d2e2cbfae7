// Zone handles, the fixed and local zones, and the calendar library's
// start-up table.
#include "jex/calendar/jextimezone.h"

#include "jex/calendar/jexdatetime.h"
#include "jex/calendar/jexvtimezone.h"
#include "jex/os/jexgregoriantime.h"
#include "jex/os/jexos.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

namespace {

// Every zone offset is below a day, so the instants of one wall-clock
// reading lie within a day of the reading counted as UTC.
constexpr JexTime kResolveWindow = 86400 * JEX_TIME_NANOSECONDS_PER_SECOND;

JexLogCategory g_calendarCategory = JEX_LOGCATEGORY_INVALID;
JexTimezoneOps g_fixedClass;
JexTimezoneOps g_localClass;
JexTimezone g_utc;
const JexLocalTimezoneSystem* g_localSystem;
int32_t g_calendarCount;

JexTime FixedOffsetAtTime(const void* zone, JexTime) {
  return static_cast<const JexFixedTimezone*>(zone)->offset;
}

JexTime FixedOffsetAtFields(const void* zone, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                            int32_t) {
  return static_cast<const JexFixedTimezone*>(zone)->offset;
}

const JexLocalTimezoneSystem* LocalSystem() {
  return g_localSystem != nullptr ? g_localSystem : JexLocalTimezoneGetSystemFunctions();
}

JexTime LocalOffsetAtTime(const void*, JexTime instant) {
  if (instant == JEX_TIME_INFINITE) return JEX_TIME_INFINITE;
  // Floor to whole seconds: the part below a second never changes the offset.
  int64_t seconds = instant / JEX_TIME_NANOSECONDS_PER_SECOND;
  if (instant % JEX_TIME_NANOSECONDS_PER_SECOND < 0) --seconds;
  int64_t offset;
  if (!LocalSystem()->offsetAtUtc(seconds, &offset)) return JEX_TIME_INFINITE;
  if (offset < -86400 || offset > 86400) return JEX_TIME_INFINITE;
  return offset * JEX_TIME_NANOSECONDS_PER_SECOND;
}

// a + b held within the instants, short of JEX_TIME_INFINITE.
JexTime SaturatedAdd(JexTime a, JexTime b) {
  if (b > 0 && a > INT64_MAX - 1 - b) return INT64_MAX - 1;
  if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
  return a + b;
}

// The local zone's offset for a wall-clock reading, from its offsets at
// instants alone; local is the reading counted as if it were UTC, in ns. A
// reading the zone repeats takes the offset of its first instant, one it
// skips the offset in force before the gap, as a VTIMEZONE reads them.
JexTime LocalOffsetAtReading(JexTime local) {
  // The offsets a day either side bracket the one change that can lie
  // between the reading's candidate instants.
  const JexTime offsets[2] = {LocalOffsetAtTime(nullptr, SaturatedAdd(local, -kResolveWindow)),
                              LocalOffsetAtTime(nullptr, SaturatedAdd(local, kResolveWindow))};
  if (offsets[0] == JEX_TIME_INFINITE || offsets[1] == JEX_TIME_INFINITE) return JEX_TIME_INFINITE;
  // An offset fits the reading when the zone has it at the instant it gives;
  // of two that fit (a repeated reading) the larger gives the first instant.
  JexTime fitting = JEX_TIME_INFINITE;
  for (int i = 0; i < 2; ++i) {
    if (i == 1 && offsets[1] == offsets[0]) break;
    JexTime o = LocalOffsetAtTime(nullptr, SaturatedAdd(local, -offsets[i]));
    if (o == JEX_TIME_INFINITE) return JEX_TIME_INFINITE;
    if (o == offsets[i] && (fitting == JEX_TIME_INFINITE || o > fitting)) fitting = o;
  }
  if (fitting != JEX_TIME_INFINITE) return fitting;
  // Skipped: the offset before the change is the zone's at the earlier
  // candidate instant, the one the larger offset gives.
  JexTime larger = offsets[0] > offsets[1] ? offsets[0] : offsets[1];
  return LocalOffsetAtTime(nullptr, SaturatedAdd(local, -larger));
}

JexTime LocalOffsetAtFields(const void*, int32_t year, int32_t month, int32_t day, int32_t hour,
                            int32_t minute, int32_t second, int32_t nanosecond) {
  if (!JexTimeFieldsValid(year, month, day, hour, minute, second, nanosecond))
    return JEX_TIME_INFINITE;
  if (LocalSystem()->offsetAtLocal == nullptr) {
    // Whole seconds fit 64 bits for every 32-bit year; a reading beyond the
    // instants takes the offset at their nearest end.
    int64_t seconds =
        ((JexCalendarDaysSinceEpoch(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
    const int64_t limit = INT64_MAX / JEX_TIME_NANOSECONDS_PER_SECOND - 1;
    if (seconds > limit) seconds = limit;
    if (seconds < -limit) seconds = -limit;
    return LocalOffsetAtReading(seconds * JEX_TIME_NANOSECONDS_PER_SECOND + nanosecond);
  }
  int64_t offset;
  if (!LocalSystem()->offsetAtLocal(year, month, day, hour, minute, second, &offset))
    return JEX_TIME_INFINITE;
  if (offset < -86400 || offset > 86400) return JEX_TIME_INFINITE;
  return offset * JEX_TIME_NANOSECONDS_PER_SECOND;
}

template <typename T>
void DeleteZone(void* object, JexAllocator* allocator) {
  JexAllocatorDeallocate(allocator, object, sizeof(T));
}

bool CalendarLogInitialize(void) {
  g_calendarCategory = JexLogRegisterCategory("JexCalendar", "Event calendaring and scheduling");
  return g_calendarCategory != JEX_LOGCATEGORY_INVALID;
}

void CalendarLogUninitialize(void) { g_calendarCategory = JEX_LOGCATEGORY_INVALID; }

bool FixedTimezoneInitialize(void) {
  g_fixedClass.offsetAtTime = FixedOffsetAtTime;
  g_fixedClass.offsetAtFields = FixedOffsetAtFields;
  if (JexFixedTimezoneConstruct(&g_utc, 0, JexAllocatorGetDefault()) == nullptr) {
    g_fixedClass = JexTimezoneOps{};
    return false;
  }
  return true;
}

void FixedTimezoneUninitialize(void) {
  JexTimezoneDestruct(&g_utc);
  g_utc = JexTimezone{};
}

bool LocalTimezoneInitialize(void) {
  g_localClass.offsetAtTime = LocalOffsetAtTime;
  g_localClass.offsetAtFields = LocalOffsetAtFields;
  return true;
}

void LocalTimezoneUninitialize(void) {}

const JexInitTableEntry kCalendarTable[] = {
    {JexUtilsInitialize, JexUtilsUninitialize, "JexUtils"},
    {JexOsInitialize, JexOsUninitialize, "JexOs"},
    {CalendarLogInitialize, CalendarLogUninitialize, "JexCalendar"},
    {FixedTimezoneInitialize, FixedTimezoneUninitialize, "JexFixedTimezone"},
    {LocalTimezoneInitialize, LocalTimezoneUninitialize, "JexLocalTimezone"},
    {JexVTimezoneInitialize, JexVTimezoneUninitialize, "JexVTimezone"},
};

}  // namespace

const JexTimezone* JexTimezoneGetUtc(void) { return &g_utc; }

JexTimezone* JexTimezoneConstructObject(JexTimezone* tz, void* object, JexAllocator* allocator,
                                        JexSharedPtrDeleter deleter) {
  if (JexSharedVoidPtrConstruct(tz, object, allocator, deleter) == nullptr) {
    deleter(object, allocator);
    return nullptr;
  }
  return tz;
}

JexTimezone* JexFixedTimezoneConstruct(JexTimezone* tz, JexTime offset, JexAllocator* allocator) {
  JexFixedTimezone* zone =
      static_cast<JexFixedTimezone*>(JexAllocatorAllocateArray(allocator, 1, sizeof *zone));
  if (zone == nullptr) return nullptr;
  zone->zoneClass = &g_fixedClass;
  zone->offset = offset;
  return JexTimezoneConstructObject(tz, zone, allocator, DeleteZone<JexFixedTimezone>);
}

JexTimezone* JexLocalTimezoneConstruct(JexTimezone* tz, JexAllocator* allocator) {
  JexLocalTimezone* zone =
      static_cast<JexLocalTimezone*>(JexAllocatorAllocateArray(allocator, 1, sizeof *zone));
  if (zone == nullptr) return nullptr;
  zone->zoneClass = &g_localClass;
  return JexTimezoneConstructObject(tz, zone, allocator, DeleteZone<JexLocalTimezone>);
}

JexTimezone* JexTimezoneConstructCopy(JexTimezone* tz, const JexTimezone* other) {
  return JexSharedVoidPtrConstructCopy(tz, other);
}

JexTimezone* JexTimezoneAssign(JexTimezone* tz, const JexTimezone* other) {
  return JexSharedVoidPtrAssign(tz, other);
}

void JexTimezoneDestruct(JexTimezone* tz) { JexSharedVoidPtrDestruct(tz); }

bool JexTimezoneIsSame(const JexTimezone* a, const JexTimezone* b) {
  return a->object == b->object;
}

JexTime JexTimezoneGetOffsetAtTime(const JexTimezone* tz, JexTime instant) {
  if (tz->object == nullptr) return JEX_TIME_INFINITE;
  const JexTimezoneOps* zoneClass = *static_cast<const JexTimezoneOps* const*>(tz->object);
  if (zoneClass == nullptr || zoneClass->offsetAtTime == nullptr) return JEX_TIME_INFINITE;
  return zoneClass->offsetAtTime(tz->object, instant);
}

JexTime JexTimezoneGetOffsetAtFields(const JexTimezone* tz, int32_t year, int32_t month,
                                     int32_t day, int32_t hour, int32_t minute, int32_t second,
                                     int32_t nanosecond) {
  if (tz->object == nullptr) return JEX_TIME_INFINITE;
  const JexTimezoneOps* zoneClass = *static_cast<const JexTimezoneOps* const*>(tz->object);
  if (zoneClass == nullptr || zoneClass->offsetAtFields == nullptr) return JEX_TIME_INFINITE;
  return zoneClass->offsetAtFields(tz->object, year, month, day, hour, minute, second, nanosecond);
}

void JexLocalTimezoneSetSystem(const JexLocalTimezoneSystem* system) { g_localSystem = system; }

bool JexCalendarInitialize(void) {
  return JexInitTableInitializeCounted(kCalendarTable, JEX_INITTABLE_COUNT(kCalendarTable),
                                       &g_calendarCount);
}

void JexCalendarUninitialize(void) {
  JexInitTableUninitializeCounted(kCalendarTable, JEX_INITTABLE_COUNT(kCalendarTable),
                                  &g_calendarCount);
}

JexLogCategory JexCalendarGetLogCategory(void) { return g_calendarCategory; }
