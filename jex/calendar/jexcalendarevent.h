// Calendar events: one iCalendar component with a start, an optional end or
// duration, an optional recurrence rule, RDATEs and EXDATEs, answering
// occurrence queries on the instant line.
//
// Expansion is lazy: a query walks candidates outward from its query point
// and tests each against the rule; no list of occurrences is built. The
// walk works on wall-clock fields labelled UTC ("expansion form"), so it
// never meets a daylight-saving gap; a candidate that passes is given the
// start's zone back before it is compared with the EXDATEs, and counts only
// when its instant lies beyond the query instant and not past UNTIL (a
// reading in a skipped or repeated hour stands for an instant out of the
// readings' order). A floating start's occurrences are readings whose
// fields stand for UTC; its UNTIL is a reading too, floating or written
// with a Z alike. Beside a zoned start a floating UNTIL is read in the
// start's zone, as the start is. A rule finer than a day passes whole the days its date
// parts leave out. The start is an occurrence in both directions, whether
// or not it matches the rule. Queries update a small cache (the start in
// expansion form and the last occurrence that UNTIL or COUNT allows), so
// one event serves one thread at a time, queries included. Every walk is
// bounded by searchLimit candidates: a rule that never matches ends with a
// logged reason instead of walking the whole range of years.
#ifndef JEX_CALENDAR_JEXCALENDAREVENT_H
#define JEX_CALENDAR_JEXCALENDAREVENT_H

#include "jex/calendar/jexcalendarperiod.h"
#include "jex/calendar/jexrecurrencerule.h"

// Candidates one query visits at most, unless the event is given another
// limit.
#define JEX_CALENDAREVENT_DEFAULT_SEARCH_LIMIT 1000000u

struct JexCalendarEvent {
  JexCalendarPeriod period;  // the event's own start, end and duration
  JexRecurrenceRule rule;    // frequency none when the event does not recur
  JexMap<JexDateTime, JexCalendarPeriod> recurrenceDates;  // RDATEs by start
  JexSet<JexDateTime> exceptionDates;                      // EXDATEs
  JexDateTime first;                                       // the start in expansion form
  JexDateTime last;         // the last occurrence UNTIL or COUNT allows
  JexTime countSearchedTo;  // reading (as UTC) the COUNT search has run to
  bool firstReady;
  bool lastKnown;
  uint32_t searchLimit;  // candidates one query visits at most
};

// Constructors return the event, or null with nothing left to destruct. A
// null duration gives an event without an end.
JexCalendarEvent* JexCalendarEventConstruct(JexCalendarEvent* e, const JexDateTime* start,
                                            const JexDuration* duration, JexAllocator* allocator);
JexCalendarEvent* JexCalendarEventConstructWithRule(JexCalendarEvent* e, const JexDateTime* start,
                                                    const JexDuration* duration,
                                                    const JexRecurrenceRule* rule,
                                                    JexAllocator* allocator);
JexCalendarEvent* JexCalendarEventConstructCopy(JexCalendarEvent* e, const JexCalendarEvent* other);
void JexCalendarEventDestruct(JexCalendarEvent* e);
// Null, e unchanged, when memory runs out.
JexCalendarEvent* JexCalendarEventAssign(JexCalendarEvent* e, const JexCalendarEvent* other);
void JexCalendarEventSetSearchLimit(JexCalendarEvent* e, uint32_t candidates);

bool JexCalendarEventGetStart(const JexCalendarEvent* e, JexDateTime* out);
JexTime JexCalendarEventGetStartTime(const JexCalendarEvent* e);
bool JexCalendarEventGetStartString(const JexCalendarEvent* e, JexString* out);
bool JexCalendarEventSetStart(JexCalendarEvent* e, const JexDateTime* start);
bool JexCalendarEventSetStartString(JexCalendarEvent* e, const JexString* text,
                                    const JexTimezone* zone);
bool JexCalendarEventGetEnd(const JexCalendarEvent* e, JexDateTime* out);
JexTime JexCalendarEventGetEndTime(const JexCalendarEvent* e);
bool JexCalendarEventGetEndString(const JexCalendarEvent* e, JexString* out);
bool JexCalendarEventSetEnd(JexCalendarEvent* e, const JexDateTime* end);
bool JexCalendarEventSetEndString(JexCalendarEvent* e, const JexString* text,
                                  const JexTimezone* zone);
bool JexCalendarEventGetDuration(const JexCalendarEvent* e, JexDuration* out);
bool JexCalendarEventGetDurationString(const JexCalendarEvent* e, JexString* out);
bool JexCalendarEventSetDuration(JexCalendarEvent* e, const JexDuration* duration);
bool JexCalendarEventSetDurationString(JexCalendarEvent* e, const JexString* text);

bool JexCalendarEventGetRecurrenceRule(const JexCalendarEvent* e, JexRecurrenceRule* out);
bool JexCalendarEventGetRecurrenceRuleString(const JexCalendarEvent* e, JexString* out);
bool JexCalendarEventSetRecurrenceRule(JexCalendarEvent* e, const JexRecurrenceRule* rule);
bool JexCalendarEventSetRecurrenceRuleString(JexCalendarEvent* e, const JexString* text);
bool JexCalendarEventSetRecurrenceRuleCStr(JexCalendarEvent* e, const char* text);

// RDATEs: a start equal to an existing one replaces it.
bool JexCalendarEventGetRecurrenceDates(const JexCalendarEvent* e,
                                        JexVector<JexCalendarPeriod>* out);
bool JexCalendarEventGetRecurrenceDateStrings(const JexCalendarEvent* e, JexVector<JexString>* out);
bool JexCalendarEventAddRecurrenceDate(JexCalendarEvent* e, const JexDateTime* date);
bool JexCalendarEventAddRecurrencePeriod(JexCalendarEvent* e, const JexCalendarPeriod* period);
bool JexCalendarEventAddRecurrenceDateString(JexCalendarEvent* e, const JexString* text,
                                             const JexTimezone* zone);
bool JexCalendarEventAddRecurrenceDateCStr(JexCalendarEvent* e, const char* text,
                                           const JexTimezone* zone);
bool JexCalendarEventRemoveRecurrenceDate(JexCalendarEvent* e, const JexDateTime* date);

// EXDATEs.
bool JexCalendarEventGetExceptionDates(const JexCalendarEvent* e, JexVector<JexDateTime>* out);
bool JexCalendarEventGetExceptionDateStrings(const JexCalendarEvent* e, JexVector<JexString>* out);
bool JexCalendarEventAddExceptionDate(JexCalendarEvent* e, const JexDateTime* date);
bool JexCalendarEventAddExceptionDateString(JexCalendarEvent* e, const JexString* text,
                                            const JexTimezone* zone);
bool JexCalendarEventAddExceptionDateCStr(JexCalendarEvent* e, const char* text,
                                          const JexTimezone* zone);
bool JexCalendarEventRemoveExceptionDate(JexCalendarEvent* e, const JexDateTime* date);

// Occurrence queries; instants in ns since the epoch. With inclusive set an
// occurrence starting exactly at t counts. False (or JEX_TIME_INFINITE)
// when there is none.
bool JexCalendarEventGetNextOccurrence(JexCalendarEvent* e, JexTime t, bool inclusive,
                                       JexCalendarPeriod* out);
bool JexCalendarEventGetPreviousOccurrence(JexCalendarEvent* e, JexTime t, bool inclusive,
                                           JexCalendarPeriod* out);
JexTime JexCalendarEventGetNextOccurrenceTime(JexCalendarEvent* e, JexTime t, bool inclusive);
JexTime JexCalendarEventGetPreviousOccurrenceTime(JexCalendarEvent* e, JexTime t, bool inclusive);
bool JexCalendarEventIsOccurringAt(JexCalendarEvent* e, JexTime t);
bool JexCalendarEventHasOccurrenceBetween(JexCalendarEvent* e, JexTime a, JexTime b);
bool JexCalendarEventIsBounded(const JexCalendarEvent* e);

// JexVector(JexCalendarPeriod).
JexVector<JexCalendarPeriod>* JexVectorCalendarPeriodConstructDefault(
    JexVector<JexCalendarPeriod>* v, JexAllocator* allocator);
void JexVectorCalendarPeriodDestruct(JexVector<JexCalendarPeriod>* v);

#endif
