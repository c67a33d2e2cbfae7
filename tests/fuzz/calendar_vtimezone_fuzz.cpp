// Reads arbitrary bytes as VTIMEZONE text; a zone that reads must answer
// both offset questions without fault.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "jex/calendar/jexvtimezone.h"
#include "jex/os/jexmemory.h"

namespace calendar_vtimezone_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexCalendarInitialize();
  if (!started) abort();
  std::string text(reinterpret_cast<const char*>(data), size);
  JexVTimezone tz;
  const char* end = nullptr;
  if (JexVTimezoneConstruct(&tz, text.c_str(), &end, JexMemoryGetAllocator()) == nullptr) return 0;
  if (end < text.c_str() || end > text.c_str() + text.size()) abort();
  JexTimezoneGetOffsetAtTime(&tz, 0);
  JexTimezoneGetOffsetAtTime(&tz, 1700000000LL * 1000000000LL);
  JexTimezoneGetOffsetAtFields(&tz, 2025, 3, 30, 2, 30, 0, 0);
  JexTimezoneDestruct(&tz);
  return 0;
}

}  // namespace calendar_vtimezone_fuzz
