// Calendar durations: the iCalendar DURATION value, either weeks, or days
// with hours, minutes and seconds. A plain value: no allocation, no locks.
#ifndef JEX_CALENDAR_JEXDURATION_H
#define JEX_CALENDAR_JEXDURATION_H

#include "jex/calendar/jexdatetime.h"

struct JexDuration {
  int32_t weeks;  // when not 0, every other part is 0
  int32_t days;
  int32_t hours;    // never carried into days
  int32_t minutes;  // 0..59 after a setter (text may hold more)
  int32_t seconds;  // 0..59 after a setter (text may hold more)
};

// Longest number a duration text may hold in one part.
#define JEX_DURATION_MAX_PART 2147483647

JexDuration* JexDurationConstructDefault(JexDuration* d);
JexDuration* JexDurationConstruct(JexDuration* d, int32_t days, int32_t hours, int32_t minutes,
                                  int32_t seconds);
JexDuration* JexDurationConstructTime(JexDuration* d, int32_t hours, int32_t minutes,
                                      int32_t seconds);
JexDuration* JexDurationConstructWeeks(JexDuration* d, int32_t weeks);
// Null when either instant is unknown or the end is before the start.
JexDuration* JexDurationConstructBetween(JexDuration* d, const JexDateTime* start,
                                         const JexDateTime* end);
// Null (logged) when the text is refused.
JexDuration* JexDurationConstructFromString(JexDuration* d, const JexString* text);
JexDuration* JexDurationConstructCStr(JexDuration* d, const char* text);
JexDuration* JexDurationConstructCopy(JexDuration* d, const JexDuration* other);
JexDuration* JexDurationAssign(JexDuration* d, const JexDuration* other);
void JexDurationDestruct(JexDuration* d);
void JexDurationClear(JexDuration* d);

int32_t JexDurationGetWeeks(const JexDuration* d);
int32_t JexDurationGetDays(const JexDuration* d);
int32_t JexDurationGetHours(const JexDuration* d);
int32_t JexDurationGetMinutes(const JexDuration* d);
int32_t JexDurationGetSeconds(const JexDuration* d);
// Setters refuse negative values and mixing weeks with other parts
// (logged), leaving the duration unchanged; the others carry seconds into
// minutes and minutes into hours.
bool JexDurationSetWeeks(JexDuration* d, int32_t value);
bool JexDurationSetDays(JexDuration* d, int32_t value);
bool JexDurationSetHours(JexDuration* d, int32_t value);
bool JexDurationSetMinutes(JexDuration* d, int32_t value);
bool JexDurationSetSeconds(JexDuration* d, int32_t value);

// The length in nanoseconds (nominal days of 24 hours).
JexTime JexDurationGetInterval(const JexDuration* d);
// False (logged) for a negative length.
bool JexDurationSetInterval(JexDuration* d, JexTime length);
bool JexDurationSetBetween(JexDuration* d, const JexDateTime* start, const JexDateTime* end);
// result := start + d on the wall-clock fields; result may be partly
// changed on failure.
bool JexDurationAddToDateTime(const JexDuration* d, const JexDateTime* start, JexDateTime* result);

bool JexDurationGetString(const JexDuration* d, JexString* out);
// The text readers leave d unchanged (and log why) when the text is refused.
bool JexDurationSetString(JexDuration* d, const JexString* text);
bool JexDurationSetCStr(JexDuration* d, const char* text);
bool JexDurationSetString_(JexDuration* d, const char* text, JexSizeT length);

#endif
