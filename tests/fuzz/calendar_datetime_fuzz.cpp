// Reads arbitrary bytes as a DATE-TIME and as a PERIOD; whatever reads must
// write out and read back to the same value.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "jex/calendar/jexcalendarperiod.h"
#include "jex/os/jexmemory.h"

namespace calendar_datetime_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexCalendarInitialize();
  if (!started) abort();
  JexAllocator* allocator = JexMemoryGetAllocator();
  // The copy supplies the ending NUL that raw input lacks. Both parsers take a C string, so bytes
  // after the first NUL in the input are not read.
  std::string text(reinterpret_cast<const char*>(data), size);
  JexString written;
  JexStringConstructDefault(&written, allocator);
  JexDateTime dt;
  // A null result means the text was refused; that is a normal outcome, and there is then nothing
  // to destruct.
  if (JexDateTimeConstructCStr(&dt, text.c_str(), nullptr) != nullptr) {
    if (!JexDateTimeGetString(&dt, &written)) abort();
    JexDateTime again;
    if (JexDateTimeConstructCStr(&again, written.text, nullptr) == nullptr) abort();
    // Values are compared, not texts, since the writer need not repeat the input's spelling.
    if (!JexDateTimeEqual(&dt, &again)) abort();
    JexDateTimeDestruct(&again);
    JexDateTimeDestruct(&dt);
  }
  JexCalendarPeriod period;
  if (JexCalendarPeriodConstructFromCStr(&period, text.c_str(), nullptr, true) != nullptr) {
    if (!JexCalendarPeriodGetString(&period, &written)) abort();
    JexCalendarPeriod again;
    if (JexCalendarPeriodConstructFromCStr(&again, written.text, nullptr, true) == nullptr) abort();
    // Comparing start and end lets a period given as start plus duration pass even if it is
    // written as start and end.
    if (JexCalendarPeriodGetStartTime(&again) != JexCalendarPeriodGetStartTime(&period)) abort();
    if (JexCalendarPeriodGetEndTime(&again) != JexCalendarPeriodGetEndTime(&period)) abort();
    JexCalendarPeriodDestruct(&again);
    JexCalendarPeriodDestruct(&period);
  }
  JexStringDestruct(&written);
  return 0;
}

}  // namespace calendar_datetime_fuzz
