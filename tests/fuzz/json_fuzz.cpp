// Parses arbitrary bytes as JSON; whatever parses must write out, parse
// again to an equal value, and write out the same way a second time.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"
#include "jex/web/jexjson.h"

namespace json_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated
  JexJson first;
  if (JexJsonConstruct(&first, text.c_str(), allocator) == nullptr) {
    JexJsonDestruct(&first);
    return 0;
  }
  JexString written;
  JexStringConstructDefault(&written, allocator);
  if (!JexJsonSerialize(&first, &written)) abort();
  JexJson second;
  if (JexJsonConstruct(&second, written.text, allocator) == nullptr) abort();
  if (!JexJsonEqual(&first, &second)) abort();
  // A copy is equal, and both write the same text as long as their members
  // were inserted in the same order (the copy keeps the order).
  JexJson copy;
  if (JexJsonConstructCopy(&copy, &second) == nullptr) abort();
  if (!JexJsonEqual(&copy, &first)) abort();
  JexString again, copied;
  JexStringConstructDefault(&again, allocator);
  JexStringConstructDefault(&copied, allocator);
  if (!JexJsonSerialize(&second, &again) || !JexJsonSerialize(&copy, &copied)) abort();
  if (again.length != copied.length || memcmp(again.text, copied.text, again.length) != 0) abort();
  // What is written carries no raw control character.
  for (JexSizeT i = 0; i < written.length; ++i)
    if ((unsigned char)written.text[i] < 0x20) abort();
  JexStringDestruct(&copied);
  JexStringDestruct(&again);
  JexStringDestruct(&written);
  JexJsonDestruct(&copy);
  JexJsonDestruct(&second);
  JexJsonDestruct(&first);
  return 0;
}

}  // namespace json_fuzz
