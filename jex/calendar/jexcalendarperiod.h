// Calendar periods: the iCalendar PERIOD value, a start with no end, an end,
// or a duration. The period keeps end and duration consistent with its
// start: while endFromDuration holds the end follows the start, otherwise
// the duration is the span from start to end. Plain value, no locks.
#ifndef JEX_CALENDAR_JEXCALENDARPERIOD_H
#define JEX_CALENDAR_JEXCALENDARPERIOD_H

#include "jex/calendar/jexduration.h"

struct JexCalendarPeriod {
  JexDateTime start;
  JexDateTime end;       // equals start when the period has no end
  JexDuration duration;  // all zero when the period has no end
  bool noEnd;            // DTSTART alone
  bool endFromDuration;  // end = start + duration; else duration = end - start
};

// Constructors return the period, or null with nothing left to destruct.
JexCalendarPeriod* JexCalendarPeriodConstructDefault(JexCalendarPeriod* p);
JexCalendarPeriod* JexCalendarPeriodConstruct(JexCalendarPeriod* p, const JexDateTime* start);
JexCalendarPeriod* JexCalendarPeriodConstructWithEnd(JexCalendarPeriod* p, const JexDateTime* start,
                                                     const JexDateTime* end);
JexCalendarPeriod* JexCalendarPeriodConstructWithDuration(JexCalendarPeriod* p,
                                                          const JexDateTime* start,
                                                          const JexDuration* duration);
JexCalendarPeriod* JexCalendarPeriodConstructFromString(JexCalendarPeriod* p, const JexString* text,
                                                        const JexTimezone* zone, bool dateAllowed);
JexCalendarPeriod* JexCalendarPeriodConstructFromCStr(JexCalendarPeriod* p, const char* text,
                                                      const JexTimezone* zone, bool dateAllowed);
JexCalendarPeriod* JexCalendarPeriodConstructCopy(JexCalendarPeriod* p,
                                                  const JexCalendarPeriod* other);
void JexCalendarPeriodDestruct(JexCalendarPeriod* p);
JexCalendarPeriod* JexCalendarPeriodAssign(JexCalendarPeriod* p, const JexCalendarPeriod* other);

bool JexCalendarPeriodGetStart(const JexCalendarPeriod* p, JexDateTime* out);
JexTime JexCalendarPeriodGetStartTime(const JexCalendarPeriod* p);
bool JexCalendarPeriodGetStartString(const JexCalendarPeriod* p, JexString* out);
// Sets the start and keeps the invariant; false when the new start lies
// after an explicit end (the new start then stays).
bool JexCalendarPeriodSetStart(JexCalendarPeriod* p, const JexDateTime* start);
bool JexCalendarPeriodSetStartString(JexCalendarPeriod* p, const JexString* text);
bool JexCalendarPeriodSetStartCStr(JexCalendarPeriod* p, const char* text);

bool JexCalendarPeriodHasEnd(const JexCalendarPeriod* p);
bool JexCalendarPeriodGetDuration(const JexCalendarPeriod* p, JexDuration* out);
bool JexCalendarPeriodGetDurationString(const JexCalendarPeriod* p, JexString* out);
// Null: no end.
bool JexCalendarPeriodSetDuration(JexCalendarPeriod* p, const JexDuration* duration);
bool JexCalendarPeriodSetDurationString(JexCalendarPeriod* p, const JexString* text);
bool JexCalendarPeriodSetDurationCStr(JexCalendarPeriod* p, const char* text);

bool JexCalendarPeriodGetEnd(const JexCalendarPeriod* p, JexDateTime* out);
JexTime JexCalendarPeriodGetEndTime(const JexCalendarPeriod* p);
bool JexCalendarPeriodGetEndString(const JexCalendarPeriod* p, JexString* out);
// False (logged) when the end lies before the start.
bool JexCalendarPeriodSetEnd(JexCalendarPeriod* p, const JexDateTime* end);
bool JexCalendarPeriodSetEndString(JexCalendarPeriod* p, const JexString* text);
bool JexCalendarPeriodSetEndCStr(JexCalendarPeriod* p, const char* text);

const JexTimezone* JexCalendarPeriodGetTimezone(const JexCalendarPeriod* p);
bool JexCalendarPeriodSetTimezone(JexCalendarPeriod* p, const JexTimezone* zone);

// start, start/end or start/duration.
bool JexCalendarPeriodGetString(const JexCalendarPeriod* p, JexString* out);
// The period is unchanged when the text is refused.
bool JexCalendarPeriodSetString(JexCalendarPeriod* p, const JexString* text, bool dateAllowed);
bool JexCalendarPeriodSetCStr(JexCalendarPeriod* p, const char* text, bool dateAllowed);

#endif
