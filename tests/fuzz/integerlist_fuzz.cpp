// Reads arbitrary bytes as a comma-separated integer list, only within the
// given length; whatever reads must format and read back to the same list.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "jex/client/jexintegerlist.h"
#include "jex/os/jexmemory.h"

namespace integerlist_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  // A copy of exactly size bytes: a read past the length would be caught.
  std::vector<char> text(data, data + size);
  bool fold = size > 0 && (data[0] & 1) != 0;
  JexVector<int32_t> list = {allocator, nullptr, nullptr, nullptr};
  if (JexVectorInt32ParseList(&list, text.data(), (int64_t)size, -1000000, 1000000, fold) &&
      list.begin != list.end) {
    JexString written;
    JexStringConstructDefault(&written, allocator);
    if (!JexVectorInt32FormatList(&list, &written)) abort();
    JexVector<int32_t> again = {allocator, nullptr, nullptr, nullptr};
    if (!JexVectorInt32ParseList(&again, written.text, (int64_t)written.length, -1000000, 1000000,
                                 fold))
      abort();
    if (again.end - again.begin != list.end - list.begin ||
        memcmp(again.begin, list.begin, (size_t)(list.end - list.begin) * sizeof(int32_t)) != 0)
      abort();
    JexVectorInt32ParseList(&again, nullptr, 0, 0, 0, false);  // empties and frees
    JexVectorInt32ParseList(&list, nullptr, 0, 0, 0, false);
    JexStringDestruct(&written);
  } else {
    JexVectorInt32ParseList(&list, nullptr, 0, 0, 0, false);
  }
  return 0;
}

}  // namespace integerlist_fuzz
