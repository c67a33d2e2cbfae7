// Calendar date-times: a proleptic Gregorian date and time of day to the
// nanosecond, in a zone or floating, that caches the instant it stands for.
//
// All arithmetic works on the seven wall-clock fields with floor division;
// the zone only answers offsets. The instant (wall) and offset are caches:
// an operation that changes a field clears what it makes stale, and every
// read brings them up to date again, even through a const pointer. A
// date-time therefore belongs to one thread at a time, reads included.
// The calendar library must be started (JexCalendarInitialize).
#ifndef JEX_CALENDAR_JEXDATETIME_H
#define JEX_CALENDAR_JEXDATETIME_H

#include "jex/calendar/jextimezone.h"
#include "jex/utils/jexavl.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// 0 "SU" .. 6 "SA"; -1 when not a weekday.
typedef int32_t JexDayOfWeek;

typedef int32_t JexDateTimeField;
#define JEX_DATETIMEFIELD_Nanosecond 0
#define JEX_DATETIMEFIELD_Second 1
#define JEX_DATETIMEFIELD_Minute 2
#define JEX_DATETIMEFIELD_Hour 3
#define JEX_DATETIMEFIELD_DayOfWeek 4
#define JEX_DATETIMEFIELD_DayOfMonth 5
#define JEX_DATETIMEFIELD_Month 6
#define JEX_DATETIMEFIELD_Year 7
#define JEX_DATETIMEFIELD_WeekOfMonth 8
#define JEX_DATETIMEFIELD_WeekOfYear 9
#define JEX_DATETIMEFIELD_DayOfYear 10

struct JexDateTime {
  int32_t nanosecond;              // 0..999 999 999 when normalised
  int32_t second;                  // 0..59 when normalised
  int32_t minute;                  // 0..59
  int32_t hour;                    // 0..23
  int32_t day;                     // 1..days of the month
  int32_t month;                   // 1..12
  int32_t year;                    // any; instants exist for 1677..2262 only
  JexTime wall;                    // cached instant (UTC ns); JEX_TIME_INFINITE when unknown
  JexTime utcOffset;               // cached offset at that instant; JEX_TIME_INFINITE when unknown
  JexTimezone timezone;            // never empty; the UTC zone when floating
  JexDayOfWeek weekStart;          // first day of a week for week numbers (1 = Monday)
  int32_t minimalDaysInFirstWeek;  // 1..7
  bool fieldsNormalized;           // the seven fields are known to be in range
  bool floating;                   // no zone was given
};

// Weekday codes. Construct stores -1 and returns null for any text but the
// seven codes (ASCII case ignored); Append fails for a value outside 0..6.
JexDayOfWeek* JexDayOfWeekConstructCStr(JexDayOfWeek* d, const char* text);
bool JexDayOfWeekAppendToString(const JexDayOfWeek* d, JexString* s);

// Constructors return dt, or null with nothing left to destruct. A null zone
// makes the date-time floating.
JexDateTime* JexDateTimeConstructDefault(JexDateTime* dt);
JexDateTime* JexDateTimeConstructFromWall(JexDateTime* dt, JexTime instant,
                                          const JexTimezone* zone);
JexDateTime* JexDateTimeConstruct(JexDateTime* dt, int32_t year, int32_t month, int32_t day,
                                  int32_t hour, int32_t minute, int32_t second, int32_t nanosecond,
                                  const JexTimezone* zone);
JexDateTime* JexDateTimeConstructFromString(JexDateTime* dt, const JexString* text,
                                            const JexTimezone* zone);
JexDateTime* JexDateTimeConstructCStr(JexDateTime* dt, const char* text, const JexTimezone* zone);
JexDateTime* JexDateTimeConstructCopy(JexDateTime* dt, const JexDateTime* other);
void JexDateTimeDestruct(JexDateTime* dt);
JexDateTime* JexDateTimeAssign(JexDateTime* dt, const JexDateTime* other);

// Text: the iCalendar DATE-TIME form YYYYMMDDTHHMMSS with an optional Z.
// The setters restore every member when the text is refused.
bool JexDateTimeSetString(JexDateTime* dt, const JexString* text);
bool JexDateTimeSetCStr(JexDateTime* dt, const char* text);
bool JexDateTimeGetString(const JexDateTime* dt, JexString* out);

// The instant, JEX_TIME_INFINITE when it cannot be had.
JexTime JexDateTimeGetTime(const JexDateTime* dt);
// False, dt unchanged, when the zone has no offset at the instant.
bool JexDateTimeSetTime(JexDateTime* dt, JexTime instant);
// Null when floating.
const JexTimezone* JexDateTimeGetTimezone(const JexDateTime* dt);
// Keeps the wall-clock fields and moves the instant; on failure the old
// zone and floating flag come back.
bool JexDateTimeSetTimezone(JexDateTime* dt, const JexTimezone* zone);
bool JexDateTimeIsFloating(const JexDateTime* dt);
bool JexDateTimeIsUtc(const JexDateTime* dt);
JexTime JexDateTimeGetUtcOffset(const JexDateTime* dt);
JexTime JexDateTimeGetRawUtcOffset(const JexDateTime* dt);

// Fields: get gives -1 for an unknown field or when the caches cannot be
// brought up to date; set stores without a range check.
int32_t JexDateTimeGetField(const JexDateTime* dt, JexDateTimeField field);
bool JexDateTimeSetField(JexDateTime* dt, JexDateTimeField field, int32_t value);
bool JexDateTimeAdd(JexDateTime* dt, JexDateTimeField field, int32_t amount);
int32_t JexDateTimeGetMinimum(const JexDateTime* dt, JexDateTimeField field);
int32_t JexDateTimeGetGreatestMinimum(const JexDateTime* dt, JexDateTimeField field);
int32_t JexDateTimeGetMaximum(const JexDateTime* dt, JexDateTimeField field);
int32_t JexDateTimeGetActualMaximum(const JexDateTime* dt, JexDateTimeField field);
int64_t JexDateTimeGetDaysSinceEpoch(const JexDateTime* dt);
int32_t JexDateTimeGetDayOfYear(const JexDateTime* dt);
int32_t JexDateTimeGetWeekOfYear(const JexDateTime* dt);

bool JexDateTimeEqual(const JexDateTime* a, const JexDateTime* b);
bool JexDateTimeLess(const JexDateTime* a, const JexDateTime* b);

JexDayOfWeek JexDateTimeGetWeekStart(const JexDateTime* dt);
bool JexDateTimeSetWeekStart(JexDateTime* dt, JexDayOfWeek weekStart);
int32_t JexDateTimeGetMinimalDaysInFirstWeek(const JexDateTime* dt);
bool JexDateTimeSetMinimalDaysInFirstWeek(JexDateTime* dt, int32_t days);

// Fields to instant and instant to fields.
bool JexDateTimeSetWallFromFields(JexDateTime* dt);
bool JexDateTimeSetFieldsFromWall(JexDateTime* dt);

// Calendar rules shared by the calendar modules.
bool JexCalendarIsLeapYear(int64_t year);
int32_t JexCalendarDaysInMonth(int32_t month, int64_t year);
// Days from 1970-01-01 to the date (month 1..12, day counted on from the
// month's first, negative before 1970).
int64_t JexCalendarDaysSinceEpoch(int64_t year, int32_t month, int32_t day);

// JexVector(JexDateTime).
JexVector<JexDateTime>* JexVectorDateTimeConstructDefault(JexVector<JexDateTime>* v,
                                                          JexAllocator* allocator);
JexVector<JexDateTime>* JexVectorDateTimeConstructCopy(JexVector<JexDateTime>* v,
                                                       const JexVector<JexDateTime>* other);
JexVector<JexDateTime>* JexVectorDateTimeAssign(JexVector<JexDateTime>* v,
                                                const JexVector<JexDateTime>* other);
void JexVectorDateTimeDestruct(JexVector<JexDateTime>* v);
void JexVectorDateTimeClear(JexVector<JexDateTime>* v);
bool JexVectorDateTimeReserve(JexVector<JexDateTime>* v, JexSizeT n);
bool JexVectorDateTimePushBack(JexVector<JexDateTime>* v, const JexDateTime* value);

// JexSet(JexDateTime), ordered by JexDateTimeLess: the same instant in two
// zones is one element.
JexSet<JexDateTime>* JexSetDateTimeConstruct(JexSet<JexDateTime>* s, JexAllocator* allocator);
JexSet<JexDateTime>* JexSetDateTimeConstructCopy(JexSet<JexDateTime>* s,
                                                 const JexSet<JexDateTime>* other);
JexSet<JexDateTime>* JexSetDateTimeAssign(JexSet<JexDateTime>* s, const JexSet<JexDateTime>* other);
bool JexSetDateTimeSwap(JexSet<JexDateTime>* a, JexSet<JexDateTime>* b);
void JexSetDateTimeDestruct(JexSet<JexDateTime>* s);
void JexSetDateTimeClear(JexSet<JexDateTime>* s);
JexSizeT JexSetDateTimeGetSize(const JexSet<JexDateTime>* s);
bool JexSetDateTimeIsEmpty(const JexSet<JexDateTime>* s);
JexSetNode<JexDateTime>* JexSetDateTimeBegin(JexSet<JexDateTime>* s);
JexSetNode<JexDateTime>* JexSetDateTimeEnd(JexSet<JexDateTime>* s);
JexSetNode<JexDateTime>* JexSetDateTimeNext(JexSetNode<JexDateTime>* node);
JexSetNode<JexDateTime>* JexSetDateTimePrevious(JexSet<JexDateTime>* s,
                                                JexSetNode<JexDateTime>* node);
JexSetInsertResult<JexDateTime>* JexSetDateTimeInsert(JexSetInsertResult<JexDateTime>* result,
                                                      JexSet<JexDateTime>* s,
                                                      const JexDateTime* value);
JexSetNode<JexDateTime>* JexSetDateTimeFind(JexSet<JexDateTime>* s, const JexDateTime* value);
bool JexSetDateTimeContains(JexSet<JexDateTime>* s, const JexDateTime* value);
// First element not less than value / first greater than value; End when none.
JexSetNode<JexDateTime>* JexSetDateTimeLowerBound(JexSet<JexDateTime>* s, const JexDateTime* value);
JexSetNode<JexDateTime>* JexSetDateTimeUpperBound(JexSet<JexDateTime>* s, const JexDateTime* value);
JexSizeT JexSetDateTimeErase(JexSet<JexDateTime>* s, const JexDateTime* value);
JexSetNode<JexDateTime>* JexSetDateTimeEraseNode(JexSet<JexDateTime>* s,
                                                 JexSetNode<JexDateTime>* node);
JexSetNode<JexDateTime>* JexSetDateTimeEraseRange(JexSet<JexDateTime>* s,
                                                  JexSetNode<JexDateTime>* first,
                                                  JexSetNode<JexDateTime>* last);

#endif
