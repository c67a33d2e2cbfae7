// Parses arbitrary bytes as one compound RTCP packet, twice into the same
// vector (the second parse reuses the records of the first); whatever parses
// and writes must parse again, and write the same bytes a second time.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/utils/jexstring.h"

namespace rtcpcompound_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  static bool started = JexRtpInitialize();
  (void)started;
  JexString input;
  if (JexStringConstructCStrLen(&input, (const char*)data, size, allocator) == nullptr) return 0;
  JexRtcpPacketVector vector;
  JexRtcpPacketVectorConstruct(&vector, allocator);
  JexRtcpPacketVectorAssignFromBuffer(&vector, &input);
  if (JexRtcpPacketVectorAssignFromBuffer(&vector, &input) && vector.end != vector.begin) {
    JexString first, second;
    JexStringConstructDefault(&first, allocator);
    JexStringConstructDefault(&second, allocator);
    JexSizeT next = 0;
    if (JexRtcpPacketGetPartialNetworkPacket(&vector, &first, 0, (JexSizeT)-1, nullptr, &next)) {
      JexRtcpPacketVector again;
      JexRtcpPacketVectorConstruct(&again, allocator);
      if (!JexRtcpPacketVectorAssignFromBuffer(&again, &first)) abort();
      if (!JexRtcpPacketGetPartialNetworkPacket(&again, &second, 0, (JexSizeT)-1, nullptr, &next))
        abort();
      if (!JexStringEqual(&first, &second)) abort();
      JexRtcpPacketVectorDestruct(&again);
    }
    JexStringDestruct(&first);
    JexStringDestruct(&second);
  }
  JexRtcpPacketVectorDestruct(&vector);
  JexStringDestruct(&input);
  return 0;
}

}  // namespace rtcpcompound_fuzz
