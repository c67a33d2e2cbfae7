// Recurrence rules: one iCalendar RRULE value (frequency, interval, UNTIL or
// COUNT, the BY lists and the week start), read from and written to its
// text form. Plain data built in storage its owner provides; every list
// uses the allocator given at construction. BYSETPOS is refused.
#ifndef JEX_CALENDAR_JEXRECURRENCERULE_H
#define JEX_CALENDAR_JEXRECURRENCERULE_H

#include "jex/calendar/jexdatetime.h"

// 0 "NONE", 1 "SECONDLY", 2 "MINUTELY", 3 "HOURLY", 4 "DAILY", 5 "WEEKLY",
// 6 "MONTHLY", 7 "YEARLY".
typedef int32_t JexRecurrenceFrequency;
#define JEX_RECURRENCEFREQUENCY_None 0
#define JEX_RECURRENCEFREQUENCY_Secondly 1
#define JEX_RECURRENCEFREQUENCY_Minutely 2
#define JEX_RECURRENCEFREQUENCY_Hourly 3
#define JEX_RECURRENCEFREQUENCY_Daily 4
#define JEX_RECURRENCEFREQUENCY_Weekly 5
#define JEX_RECURRENCEFREQUENCY_Monthly 6
#define JEX_RECURRENCEFREQUENCY_Yearly 7

// One BYDAY element: a weekday, and its place in the period (0: every such
// weekday; -1 the last, 2 the second).
struct JexRecurrenceRuleDay {
  int32_t weekday;   // 0..6; -1 in a default element
  int32_t position;  // -53..53
};

struct JexRecurrenceRule {
  JexRecurrenceFrequency frequency;  // 0..7
  int32_t interval;                  // 1 and more
  JexDateTime until;                 // meaningful while hasUntil is set
  int32_t count;                     // 0: no count; never nonzero with hasUntil
  JexVector<int32_t> bySecond;       // 0..60
  JexVector<int32_t> byMinute;       // 0..59
  JexVector<int32_t> byHour;         // 0..23
  JexVector<JexRecurrenceRuleDay> byDay;
  JexVector<int32_t> byMonthDay;  // 1..31 or -31..-1
  JexVector<int32_t> byYearDay;   // 1..366 or -366..-1
  JexVector<int32_t> byWeekNo;    // 1..53 or -53..-1
  JexVector<int32_t> byMonth;     // 1..12
  JexDayOfWeek weekStart;         // 0..6, default 1 (MO)
  bool hasUntil;
};

JexRecurrenceRule* JexRecurrenceRuleConstruct(JexRecurrenceRule* rule, JexAllocator* allocator);
JexRecurrenceRule* JexRecurrenceRuleConstructWithFrequency(JexRecurrenceRule* rule,
                                                           JexRecurrenceFrequency frequency,
                                                           JexAllocator* allocator);
// Null, with nothing left to destruct, when the text is refused or memory
// runs out.
JexRecurrenceRule* JexRecurrenceRuleConstructFromString(JexRecurrenceRule* rule,
                                                        const JexString* text,
                                                        JexAllocator* allocator);
JexRecurrenceRule* JexRecurrenceRuleConstructFromCStr(JexRecurrenceRule* rule, const char* text,
                                                      JexAllocator* allocator);
JexRecurrenceRule* JexRecurrenceRuleConstructCopy(JexRecurrenceRule* rule,
                                                  const JexRecurrenceRule* other);
void JexRecurrenceRuleDestruct(JexRecurrenceRule* rule);
// Null, rule unchanged, when a list cannot be copied.
JexRecurrenceRule* JexRecurrenceRuleAssign(JexRecurrenceRule* rule, const JexRecurrenceRule* other);
void JexRecurrenceRuleClear(JexRecurrenceRule* rule);

// The RRULE text (an "RRULE:" prefix is skipped); a text holding a NUL
// byte or invalid UTF-8 is refused. On failure the rule keeps the defaults
// plus the parts already read.
bool JexRecurrenceRuleSetString(JexRecurrenceRule* rule, const JexString* text);
bool JexRecurrenceRuleSetCStr(JexRecurrenceRule* rule, const char* text);
bool JexRecurrenceRuleSetString_(JexRecurrenceRule* rule, const char* text, JexSizeT length);
// False for frequency none (out untouched) or when memory runs out.
bool JexRecurrenceRuleGetString(const JexRecurrenceRule* rule, JexString* out);
// 1 second .. 7 year, 0 when nothing selects.
int32_t JexRecurrenceRuleGetFinestUnit(const JexRecurrenceRule* rule);

JexRecurrenceFrequency JexRecurrenceRuleGetFrequency(const JexRecurrenceRule* rule);
bool JexRecurrenceRuleGetFrequencyString(const JexRecurrenceRule* rule, JexString* out);
bool JexRecurrenceRuleSetFrequency(JexRecurrenceRule* rule, JexRecurrenceFrequency frequency);
bool JexRecurrenceRuleSetFrequencyString(JexRecurrenceRule* rule, const JexString* text);
bool JexRecurrenceRuleSetFrequencyCStr(JexRecurrenceRule* rule, const char* text);

int32_t JexRecurrenceRuleGetInterval(const JexRecurrenceRule* rule);
bool JexRecurrenceRuleGetIntervalString(const JexRecurrenceRule* rule, JexString* out);
bool JexRecurrenceRuleSetInterval(JexRecurrenceRule* rule, int32_t interval);
bool JexRecurrenceRuleSetIntervalString(JexRecurrenceRule* rule, const JexString* text);
bool JexRecurrenceRuleSetIntervalCStr(JexRecurrenceRule* rule, const char* text);

bool JexRecurrenceRuleGetUntil(const JexRecurrenceRule* rule, JexDateTime* out);
JexTime JexRecurrenceRuleGetUntilTime(const JexRecurrenceRule* rule);
bool JexRecurrenceRuleGetUntilString(const JexRecurrenceRule* rule, JexString* out);
bool JexRecurrenceRuleSetUntil(JexRecurrenceRule* rule, const JexDateTime* until);
bool JexRecurrenceRuleSetUntilString(JexRecurrenceRule* rule, const JexString* text);
bool JexRecurrenceRuleSetUntilCStr(JexRecurrenceRule* rule, const char* text);

int32_t JexRecurrenceRuleGetCount(const JexRecurrenceRule* rule);
bool JexRecurrenceRuleGetCountString(const JexRecurrenceRule* rule, JexString* out);
bool JexRecurrenceRuleSetCount(JexRecurrenceRule* rule, int32_t count);
bool JexRecurrenceRuleSetCountString(JexRecurrenceRule* rule, const JexString* text);
bool JexRecurrenceRuleSetCountCStr(JexRecurrenceRule* rule, const char* text);

JexDayOfWeek JexRecurrenceRuleGetWeekStart(const JexRecurrenceRule* rule);
bool JexRecurrenceRuleGetWeekStartString(const JexRecurrenceRule* rule, JexString* out);
bool JexRecurrenceRuleSetWeekStart(JexRecurrenceRule* rule, JexDayOfWeek weekStart);
bool JexRecurrenceRuleSetWeekStartString(JexRecurrenceRule* rule, const JexString* text);
bool JexRecurrenceRuleSetWeekStartCStr(JexRecurrenceRule* rule, const char* text);

// The BY lists: Get assigns the list to out (false when empty); the text
// getter joins the values with ","; Set with null empties the list and
// refuses any value out of the field's range; the text setters read a
// comma-separated list. A refused list leaves the old one.

bool JexRecurrenceRuleGetBySecond(const JexRecurrenceRule* rule, JexVector<int32_t>* out);
bool JexRecurrenceRuleGetBySecondString(const JexRecurrenceRule* rule, JexString* out);
bool JexRecurrenceRuleSetBySecond(JexRecurrenceRule* rule, const JexVector<int32_t>* list);
bool JexRecurrenceRuleSetBySecondString(JexRecurrenceRule* rule, const JexString* text);
bool JexRecurrenceRuleSetBySecondCStr(JexRecurrenceRule* rule, const char* text);

bool JexRecurrenceRuleGetByMinute(const JexRecurrenceRule* rule, JexVector<int32_t>* out);
bool JexRecurrenceRuleGetByMinuteString(const JexRecurrenceRule* rule, JexString* out);
bool JexRecurrenceRuleSetByMinute(JexRecurrenceRule* rule, const JexVector<int32_t>* list);
bool JexRecurrenceRuleSetByMinuteString(JexRecurrenceRule* rule, const JexString* text);
bool JexRecurrenceRuleSetByMinuteCStr(JexRecurrenceRule* rule, const char* text);

bool JexRecurrenceRuleGetByHour(const JexRecurrenceRule* rule, JexVector<int32_t>* out);
bool JexRecurrenceRuleGetByHourString(const JexRecurrenceRule* rule, JexString* out);
bool JexRecurrenceRuleSetByHour(JexRecurrenceRule* rule, const JexVector<int32_t>* list);
bool JexRecurrenceRuleSetByHourString(JexRecurrenceRule* rule, const JexString* text);
bool JexRecurrenceRuleSetByHourCStr(JexRecurrenceRule* rule, const char* text);

bool JexRecurrenceRuleGetByDay(const JexRecurrenceRule* rule, JexVector<JexRecurrenceRuleDay>* out);
bool JexRecurrenceRuleGetByDayString(const JexRecurrenceRule* rule, JexString* out);
bool JexRecurrenceRuleSetByDay(JexRecurrenceRule* rule,
                               const JexVector<JexRecurrenceRuleDay>* list);
bool JexRecurrenceRuleSetByDayString(JexRecurrenceRule* rule, const JexString* text);
bool JexRecurrenceRuleSetByDayCStr(JexRecurrenceRule* rule, const char* text);

bool JexRecurrenceRuleGetByMonthDay(const JexRecurrenceRule* rule, JexVector<int32_t>* out);
bool JexRecurrenceRuleGetByMonthDayString(const JexRecurrenceRule* rule, JexString* out);
bool JexRecurrenceRuleSetByMonthDay(JexRecurrenceRule* rule, const JexVector<int32_t>* list);
bool JexRecurrenceRuleSetByMonthDayString(JexRecurrenceRule* rule, const JexString* text);
bool JexRecurrenceRuleSetByMonthDayCStr(JexRecurrenceRule* rule, const char* text);

bool JexRecurrenceRuleGetByYearDay(const JexRecurrenceRule* rule, JexVector<int32_t>* out);
bool JexRecurrenceRuleGetByYearDayString(const JexRecurrenceRule* rule, JexString* out);
bool JexRecurrenceRuleSetByYearDay(JexRecurrenceRule* rule, const JexVector<int32_t>* list);
bool JexRecurrenceRuleSetByYearDayString(JexRecurrenceRule* rule, const JexString* text);
bool JexRecurrenceRuleSetByYearDayCStr(JexRecurrenceRule* rule, const char* text);

bool JexRecurrenceRuleGetByWeekNo(const JexRecurrenceRule* rule, JexVector<int32_t>* out);
bool JexRecurrenceRuleGetByWeekNoString(const JexRecurrenceRule* rule, JexString* out);
bool JexRecurrenceRuleSetByWeekNo(JexRecurrenceRule* rule, const JexVector<int32_t>* list);
bool JexRecurrenceRuleSetByWeekNoString(JexRecurrenceRule* rule, const JexString* text);
bool JexRecurrenceRuleSetByWeekNoCStr(JexRecurrenceRule* rule, const char* text);

bool JexRecurrenceRuleGetByMonth(const JexRecurrenceRule* rule, JexVector<int32_t>* out);
bool JexRecurrenceRuleGetByMonthString(const JexRecurrenceRule* rule, JexString* out);
bool JexRecurrenceRuleSetByMonth(JexRecurrenceRule* rule, const JexVector<int32_t>* list);
bool JexRecurrenceRuleSetByMonthString(JexRecurrenceRule* rule, const JexString* text);
bool JexRecurrenceRuleSetByMonthCStr(JexRecurrenceRule* rule, const char* text);

// Vectors of 32-bit values and of BYDAY elements, with the rule's allocator.
JexVector<int32_t>* JexVectorInt32ConstructDefault(JexVector<int32_t>* v, JexAllocator* allocator);
void JexVectorInt32Destruct(JexVector<int32_t>* v);
bool JexVectorInt32PushBack(JexVector<int32_t>* v, int32_t value);
JexVector<JexRecurrenceRuleDay>* JexVectorRecurrenceRuleDayConstructDefault(
    JexVector<JexRecurrenceRuleDay>* v, JexAllocator* allocator);
JexVector<JexRecurrenceRuleDay>* JexVectorRecurrenceRuleDayConstructCopy(
    JexVector<JexRecurrenceRuleDay>* v, const JexVector<JexRecurrenceRuleDay>* other);
JexVector<JexRecurrenceRuleDay>* JexVectorRecurrenceRuleDayAssign(
    JexVector<JexRecurrenceRuleDay>* v, const JexVector<JexRecurrenceRuleDay>* other);
void JexVectorRecurrenceRuleDayDestruct(JexVector<JexRecurrenceRuleDay>* v);
void JexVectorRecurrenceRuleDayClear(JexVector<JexRecurrenceRuleDay>* v);
bool JexVectorRecurrenceRuleDayPushBack(JexVector<JexRecurrenceRuleDay>* v,
                                        const JexRecurrenceRuleDay* value);
bool JexVectorRecurrenceRuleDaySwap(JexVector<JexRecurrenceRuleDay>* a,
                                    JexVector<JexRecurrenceRuleDay>* b);
bool JexRecurrenceRuleDayEqual(const JexRecurrenceRuleDay* a, const JexRecurrenceRuleDay* b);
bool JexRecurrenceRuleDayLess(const JexRecurrenceRuleDay* a, const JexRecurrenceRuleDay* b);

#endif
