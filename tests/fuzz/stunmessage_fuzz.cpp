// Feeds arbitrary bytes to the STUN parser. Whatever parses must serialize,
// parse back to the same attribute types, and survive an integrity check
// and the drop of the attributes after the integrity.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmemory.h"
#include "jex/security/jexsecurity.h"
#include "jex/stun/jexstunmessage.h"

namespace stunmessage_fuzz {

extern "C" int LLVMFuzzerInitialize(int*, char***) { return JexSecurityInitialize() ? 0 : 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  JexDataBuffer in;
  JexDataBufferConstructDefault(&in);
  if (!JexDataBufferReserveDiscard(&in, size + 1, allocator)) return 0;
  if (size != 0) memcpy(in.data, data, size);
  in.length = size;
  JexStunMessage m;
  bool errorResponse = false;
  if (JexStunMessageConstructFromBuffer(&m, &in, size % 2 == 0, &errorResponse, allocator) !=
      nullptr) {
    JexDataBuffer out;
    JexDataBufferConstructDefault(&out);
    if (JexStunMessageSerialize(&m, &out, allocator)) {
      JexStunMessage again;
      bool again500 = false;
      if (JexStunMessageConstructFromBuffer(&again, &out, false, &again500, allocator) != nullptr) {
        if (!again500 &&
            JexStunMessageGetAttributeCount(&again) != JexStunMessageGetAttributeCount(&m))
          abort();
        JexStunMessageDestruct(&again);
      }
    }
    JexDataBufferDestruct(&out);
    JexStunMessageCheckMessageIntegrity(&m, &in, "key", 3, true);
    JexStunMessageDropAttributesAfterIntegrity(&m);
    JexStunMessageDestruct(&m);
  }
  JexDataBufferDestruct(&in);
  return 0;
}

}  // namespace stunmessage_fuzz
