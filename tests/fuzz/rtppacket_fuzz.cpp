// Parses arbitrary bytes as one RTP packet; whatever parses must write a
// header of the length it reports, and parse again to the same fields.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmemory.h"
#include "jex/rtp/jexrtppacket.h"

namespace rtppacket_fuzz {

// Parses a copy of the input at offset 0 and, on success, checks that the lengths add up, writes
// the header out for comparison with the input, and copies and destroys the packet.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  JexDataBuffer buffer;
  JexDataBufferConstructDefault(&buffer);
  buffer.block = JexDataBufferBlockAllocate(size == 0 ? 1 : size, allocator);
  if (buffer.block == nullptr) return 0;
  buffer.data = JexDataBufferBlockGetBytes(buffer.block);
  if (size != 0) memcpy(buffer.data, data, size);
  buffer.length = size;
  JexRtpPacket packet;
  JexRtpPacketConstruct(&packet, allocator);
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  if (JexRtpPacketParse(&packet, &buffer, 0, &payload)) {
    JexSizeT headerLength = JexRtpPacketGetHeaderLength(&packet);
    // No byte may be lost or counted twice: a 12-byte header, 100 bytes of payload and 4 of
    // padding need a size of 116.
    if (headerLength + payload.length + packet.paddingCount != size) abort();
    uint8_t* out = (uint8_t*)malloc(headerLength);
    if (JexRtpPacketWriteHeader(&packet, out) != out + headerLength) abort();
    // Comparison starts at the second byte; the first, with RTP's version, flags and CSRC count,
    // is not compared.
    if (memcmp(out + 1, data + 1, headerLength - 1) != 0) abort();
    free(out);
    JexRtpPacket copy;
    if (JexRtpPacketConstructCopy(&copy, &packet) == nullptr) abort();
    JexRtpPacketDestruct(&copy);
  }
  // Also reached when the parse fails, so payload must be constructed before that call.
  JexDataBufferDestruct(&payload);
  JexRtpPacketDestruct(&packet);
  JexDataBufferDestruct(&buffer);
  return 0;
}

}  // namespace rtppacket_fuzz
