// Reads arbitrary bytes as an RRULE; whatever reads must write out and read
// back to the same text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/calendar/jexrecurrencerule.h"
#include "jex/os/jexmemory.h"

namespace calendar_rrule_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexCalendarInitialize();
  if (!started) abort();
  JexAllocator* allocator = JexMemoryGetAllocator();
  std::string text(reinterpret_cast<const char*>(data), size);
  JexRecurrenceRule rule;
  JexRecurrenceRuleConstruct(&rule, allocator);
  // The length, not the NUL, ends the text: no read past it.
  if (JexRecurrenceRuleSetString_(&rule, text.data(), text.size())) {
    JexString written;
    JexStringConstructDefault(&written, allocator);
    if (JexRecurrenceRuleGetString(&rule, &written)) {
      JexRecurrenceRule again;
      if (JexRecurrenceRuleConstructFromCStr(&again, written.text, allocator) == nullptr) abort();
      JexString rewritten;
      JexStringConstructDefault(&rewritten, allocator);
      if (!JexRecurrenceRuleGetString(&again, &rewritten) ||
          strcmp(rewritten.text, written.text) != 0)
        abort();
      JexStringDestruct(&rewritten);
      JexRecurrenceRuleDestruct(&again);
    }
    JexStringDestruct(&written);
  }
  JexRecurrenceRuleDestruct(&rule);
  return 0;
}

}  // namespace calendar_rrule_fuzz
