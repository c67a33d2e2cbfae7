// Parses arbitrary bytes as a FEC payload and as an RTX payload. A FEC
// packet that parses must write and parse again to the same fields, and
// recovery from it must either fail cleanly or give a payload inside its
// data; an RTX payload must write back to the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/mediapayload/jexulpfecrtp.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmemory.h"
#include "jex/rtp/jexrtppacket.h"

namespace ulpfec_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  JexDataBuffer buffer;
  JexDataBufferConstructDefault(&buffer);
  buffer.block = JexDataBufferBlockAllocate(size == 0 ? 1 : size, allocator);
  if (buffer.block == nullptr) return 0;
  buffer.data = JexDataBufferBlockGetBytes(buffer.block);
  if (size != 0) memcpy(buffer.data, data, size);
  buffer.length = size;

  JexUlpFecPacket fec;
  if (JexUlpFecPacketConstructFromPayload(&fec, &buffer, allocator) != nullptr) {
    JexDataBuffer out;
    JexDataBufferConstructDefault(&out);
    if (!JexUlpFecPacketWrite(&fec, &out, allocator)) abort();
    JexUlpFecPacket again;
    if (JexUlpFecPacketConstructFromPayload(&again, &out, allocator) == nullptr) abort();
    if (again.mask != fec.mask || again.sequenceNumberBase != fec.sequenceNumberBase ||
        again.lengthRecovery != fec.lengthRecovery ||
        again.timestampRecovery != fec.timestampRecovery || again.data.length != fec.data.length ||
        (fec.data.length != 0 && memcmp(again.data.data, fec.data.data, fec.data.length) != 0))
      abort();
    JexRtpPacket header;
    JexRtpPacketConstruct(&header, allocator);
    JexDataBuffer payload;
    JexDataBufferConstructDefault(&payload);
    if (JexUlpFecPacketRecover(&fec, 1, &header, &payload)) {
      if (payload.length != 0 && (payload.data < fec.data.data ||
                                  payload.data + payload.length > fec.data.data + fec.data.length))
        abort();
    }
    JexDataBufferDestruct(&payload);
    JexRtpPacketDestruct(&header);
    JexUlpFecPacketDestruct(&again);
    JexDataBufferDestruct(&out);
  }
  JexUlpFecPacketDestruct(&fec);

  JexRtxPayload rtx;
  if (JexRtxPayloadParse(&rtx, &buffer) != nullptr) {
    JexDataBuffer out;
    JexDataBufferConstructDefault(&out);
    if (!JexRtxPayloadWrite(&rtx, &out, allocator)) abort();
    if (out.length != size || memcmp(out.data, data, size) != 0) abort();
    JexDataBufferDestruct(&out);
    JexDataBufferDestruct(&rtx.payload);
  }
  JexDataBufferDestruct(&buffer);
  return 0;
}

}  // namespace ulpfec_fuzz
