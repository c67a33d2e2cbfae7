// Reads arbitrary bytes as a DURATION; whatever reads must write out and
// read back to the same length.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "jex/calendar/jexduration.h"
#include "jex/os/jexmemory.h"

namespace calendar_duration_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexCalendarInitialize();
  if (!started) abort();
  JexDuration d;
  JexDurationConstructDefault(&d);
  // The length, not a NUL, ends the text.
  if (!JexDurationSetString_(&d, reinterpret_cast<const char*>(data), size)) return 0;
  JexString written;
  JexStringConstructDefault(&written, JexMemoryGetAllocator());
  if (!JexDurationGetString(&d, &written)) abort();
  JexDuration again;
  if (JexDurationConstructCStr(&again, written.text) == nullptr) abort();
  if (JexDurationGetInterval(&again) != JexDurationGetInterval(&d)) abort();
  JexStringDestruct(&written);
  return 0;
}

}  // namespace calendar_duration_fuzz
