// Clocks of the framework: the monotonic clock every timer and time-out
// uses, the system (calendar) clock, and the duration printer.
#ifndef JEX_OS_JEXTIME_H
#define JEX_OS_JEXTIME_H

#include "jex/os/jextypes.h"

// Signed 64-bit nanoseconds. On the monotonic clock the origin is arbitrary;
// on the system clock it is 1970-01-01 00:00:00 UTC.
typedef int64_t JexTime;

#define JEX_TIME_NANOSECONDS_PER_MICROSECOND ((JexTime)1000)
#define JEX_TIME_NANOSECONDS_PER_MILLISECOND ((JexTime)1000000)
#define JEX_TIME_NANOSECONDS_PER_SECOND ((JexTime)1000000000)
#define JEX_TIME_INFINITE ((JexTime)INT64_MAX)

// The JexTime entry of the JexOs module table: checks that the monotonic
// clock can be read and chooses the micro-second unit text ("us" unless the
// environment names a SHELL, in which case "\xC2\xB5s" stays).
bool JexTimeInitialize(void);

// Monotonic nanoseconds; never goes back. Usable from any thread, also
// before JexTimeInitialize. While the calling thread holds a time (below)
// it is that time.
JexTime JexTimeGetCurrentMonotonicTime(void);

// The monotonic clock read now, whatever the thread holds: for measuring
// how long something inside a held stretch took.
JexTime JexTimeReadMonotonicClock(void);

// Holding one time for a short stretch of work on this thread, such as
// sending a packet, so that every layer it passes through stamps the packet
// with the same reading instead of reading the clock again. Hold reads the
// clock (an inner Hold keeps the outer one's time) and returns the time
// held; each Hold is paired with one Release on the same thread. A held
// stretch must not wait for time to pass: it sees none.
JexTime JexTimeHoldMonotonicTime(void);
void JexTimeReleaseMonotonicTime(void);

// System clock: nanoseconds since 1970-01-01 00:00:00 UTC.
JexTime JexTimeGetCurrentSystemTime(void);

// The unit text for micro-seconds chosen by JexTimeInitialize.
const char* JexTimeGetMicroSecondUnit(void);

// Writes a duration for people ("999 ns", "1.50 us", "12.3 ms", "1 h 1 m",
// "100 d"); cut to the buffer; always returns the buffer.
char* JexTimeFormatDuration(JexTime nanoseconds, char* buffer, JexSizeT size);

// Replacing the monotonic clock, for tests of timers, time-outs and rates.
// A null function restores the operating system's clock. Returns the
// function that was installed before (null for the system clock).
typedef JexTime (*JexTimeClockFunc)(void);
JexTimeClockFunc JexTimeSetMonotonicClock(JexTimeClockFunc clock);

// A test clock advanced by hand: Start installs it at the given time,
// Advance and Set move it (it never goes back: a Set to an earlier time
// is ignored), Stop restores the system clock.
void JexTimeTestClockStart(JexTime now);
void JexTimeTestClockAdvance(JexTime delta);
void JexTimeTestClockSet(JexTime now);
void JexTimeTestClockStop(void);

#endif
