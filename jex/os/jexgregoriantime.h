// Calendar time stamps: the record, its parser and printers, the date check.
#ifndef JEX_OS_JEXGREGORIANTIME_H
#define JEX_OS_JEXGREGORIANTIME_H

#include "jex/os/jextime.h"

// Field layout of the operating system's calendar time, plus the
// nanoseconds beyond the millisecond and the offset from UTC.
struct JexGregorianTime {
  uint16_t year;
  uint16_t month;      // 1..12
  uint16_t dayOfWeek;  // always 0; not computed
  uint16_t day;        // 1..31
  uint16_t hour;       // 0..23
  uint16_t minute;     // 0..59
  uint16_t second;     // 0..60
  uint16_t millisecond;
  uint32_t nanosecond;  // beyond the millisecond, 0..999999
  int32_t offset;       // seconds; local time = UTC + offset
};

// Parses "YYYY-MM-DD[T ]hh:mm:ss[.fraction]zone" where zone is "Z" or an
// optional space, a sign and hh, hhmm, hhmmss or hh[:mm[:ss]]. NULL when the
// text does not match or names a day that does not exist.
JexGregorianTime* JexGregorianTimeConstructFromCStr(JexGregorianTime* time, const char* text);

// Fills the record from a system time (nanoseconds since 1970, UTC), in UTC
// (offset 0) or in the local time zone (with its offset). NULL when the
// operating system cannot convert the time.
JexGregorianTime* JexGregorianTimeConstructFromSystemTime(JexGregorianTime* time,
                                                          JexTime systemTime, bool local);

// "YYYY-MM-DD hh:mm:ss.mmm"; NULL when it does not fit the buffer.
char* JexGregorianTimeToCStr(const JexGregorianTime* time, char* buffer, JexSizeT size);

// The same followed by " +hh:mm" (or " -hh:mm:ss" when the offset has a
// seconds part); NULL when it does not fit.
char* JexGregorianTimeToCStrWithOffset(const JexGregorianTime* time, char* buffer, JexSizeT size);

// True when the fields name an existing calendar time (second 60 allowed).
bool JexGregorianTimeCheck(unsigned year, unsigned month, unsigned day, unsigned hour,
                           unsigned minute, unsigned second, unsigned nanosecond);

// The same check over signed fields; negative values count as too large.
bool JexTimeFieldsValid(int year, int month, int day, int hour, int minute, int second,
                        int64_t nanosecond);

#endif
