// Reads arbitrary bytes as a pool-reflector document: planning its probes
// may refuse it, but must not read past its length, leak or crash, and
// every planned probe has a host to send to.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/user/zelkalatencytest.h"

namespace zelkalatencytest_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  ZelkaLatencyTestPlanEntry* plan = nullptr;
  JexSizeT count = 0;
  if (ZelkaLatencyTestPlanDocument(reinterpret_cast<const char*>(data), size, &plan, &count,
                                   allocator)) {
    for (JexSizeT i = 0; i < count; ++i)
      if (plan[i].host.length == 0) abort();
  } else if (plan != nullptr || count != 0) {
    abort();
  }
  ZelkaLatencyTestPlanFree(plan, count, allocator);
  for (JexSizeT n = 0; n < 12; ++n)
    for (JexSizeT i = 0; i < n; ++i)
      if (ZelkaLatencyTestStartOrder(n, i) >= n) abort();
  return 0;
}

}  // namespace zelkalatencytest_fuzz
