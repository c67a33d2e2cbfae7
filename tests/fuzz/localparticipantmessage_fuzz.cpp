// Reads arbitrary bytes as the call's message document, only within the
// given length; reading the same bytes twice gives the same answer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "jex/client/jexlocalparticipant.h"
#include "jex/os/jexmemory.h"

namespace localparticipantmessage_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly size bytes: a read past the length would be caught.
  std::vector<char> text(data, data + size);
  JexString first, second;
  JexStringConstructDefault(&first, JexMemoryGetAllocator());
  JexStringConstructDefault(&second, JexMemoryGetAllocator());
  bool a = JexLocalParticipantReadMessageValue(text.data(), size, &first);
  bool b = JexLocalParticipantReadMessageValue(text.data(), size, &second);
  if (a != b || (a && !JexStringEqual(&first, &second))) abort();
  JexStringDestruct(&second);
  JexStringDestruct(&first);
  return 0;
}

}  // namespace localparticipantmessage_fuzz
